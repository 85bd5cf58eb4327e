// Building a GL program from a vertex and a fragment shader in the current context.
#pragma once

#include <expected>
#include <string>

class QOpenGLExtraFunctions;

namespace velmarquin::gfx {

// The linked program, its shader objects already gone. Errors: "the {label} shader did not
// compile: {log}" and "the {label} pipeline did not link".
std::expected<unsigned, std::string> build_program(QOpenGLExtraFunctions* f, const char* label, const char* vertex,
                                                   const char* fragment);

}  // namespace velmarquin::gfx
