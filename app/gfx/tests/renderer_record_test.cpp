/*
 * Tests the stored adapter reading that can spare a start from asking OpenGL again. format_record
 * turns keys and a reading into text, reading_for gives the reading back only if the text is well
 * formed and the keys agree, and plan_adapter decides from that whether to reuse it and whether to
 * write a record. read_record and write_record move the text to and from disk. A record that
 * cannot be used counts as absent, so the result is a new reading and not an error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "gfx/renderer_record.hpp"
#include "temp_folder.hpp"

namespace {

using velmarquin::gpu::AdapterReading;
using velmarquin::gpu::RendererKeys;
using velmarquin::gpu::Renderer;

// The tests change entries by position, from 0 for the program to 5 for the driver library, so a
// new entry belongs at the end or the indexes below must move with it.
const RendererKeys kKeys{{{"program", "1.0.107"},
                          {"env LIBGL_ALWAYS_SOFTWARE", "set 1"},
                          {"env GALLIUM_DRIVER", "unset"},
                          {"x server", "The X.Org Foundation release 12101007 protocol 11.0 screen 0"},
                          {"x extensions", "GLX"},
                          {"file /usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0", "/usr/lib/libGLX_mesa.so.0.0.0 473256 1.5"}}};
const AdapterReading kLlvmpipe{"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa", "4.5 (Core Profile) Mesa 22.3.6"};

// Takes the keys by value, so the shared kKeys stays unchanged. The index must be that of an
// existing entry.
RendererKeys with(RendererKeys keys, std::size_t index, std::string value) {
  keys.entries[index].second = std::move(value);
  return keys;
}

TEST(AdapterRecord, ReusedOnlyUnderTheKeysItWasMadeWith) {
  const std::string record = velmarquin::gpu::format_record(kKeys, kLlvmpipe);
  RendererKeys added = kKeys;
  added.entries.emplace_back("env DRI_PRIME", "unset");
  RendererKeys removed = kKeys;
  removed.entries.pop_back();
  RendererKeys swapped = kKeys;
  // The same pairs in another order must not match: keys are compared by position, not as a set.
  std::swap(swapped.entries[1], swapped.entries[2]);
  RendererKeys renamed = kKeys;
  renamed.entries[1].first = "env LIBGL_ALWAYS_INDIRECT";
  struct Case {
    const char* what;
    RendererKeys keys;
    bool matches;
  };
  // Each row but the first differs from kKeys in one respect. "set " and "unset" are distinct
  // values, so a variable that is present but empty is not confused with a missing one.
  const Case cases[] = {
      {"the same keys", kKeys, true},
      {"an override set", with(kKeys, 2, "set llvmpipe"), false},
      {"an override emptied", with(kKeys, 1, "set "), false},
      {"another server release", with(kKeys, 3, "The X.Org Foundation release 12101008 protocol 11.0 screen 0"), false},
      {"the server offers DRI3", with(kKeys, 4, "GLX DRI3"), false},
      {"a driver library replaced", with(kKeys, 5, "/usr/lib/libGLX_mesa.so.0.0.0 473256 2.5"), false},
      {"a key more", added, false},
      {"a key fewer", removed, false},
      {"keys in another order", swapped, false},
      {"a key renamed", renamed, false},
  };
  for (const auto& c : cases) {
    const auto reading = velmarquin::gpu::reading_for(record, c.keys);
    EXPECT_EQ(reading.has_value(), c.matches) << c.what;
    if (reading) {
      EXPECT_EQ(*reading, kLlvmpipe) << c.what;
    }
  }
}

TEST(AdapterRecord, ValuesOfAnyBytesKeepToTheirLine) {
  // A value that looks like the next line of a record must not become one.
  const RendererKeys keys{{{"env LD_PRELOAD", "set a\\nb\nrenderer=swrast\\"}, {"env QT_QPA_PLATFORM", "unset"}}};
  // A line break, a trailing backslash and an empty version must all come back unchanged. An empty
  // version is accepted here, while an empty renderer makes a record corrupt in the next test.
  const AdapterReading reading{"llvmpipe\nx", "Mesa\\", ""};
  const std::string record = velmarquin::gpu::format_record(keys, reading);
  EXPECT_EQ(velmarquin::gpu::reading_for(record, keys), reading);
  // The value cut off at its line break must not match, which shows that the rest was stored as
  // part of the value.
  EXPECT_FALSE(velmarquin::gpu::reading_for(record, with(keys, 0, "set a\\nb")));
}

TEST(AdapterRecord, ACorruptRecordIsIgnoredAndRewritten) {
  const std::string good = velmarquin::gpu::format_record(kKeys, kLlvmpipe);
  const std::string header_line = good.substr(0, good.find('\n') + 1);
  // Changes the first occurrence in a copy of the good record. `from` must occur in it, because
  // replace throws when find returns npos.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Covers damage at each level: no text, a header alone, another record number, a missing final
  // line break, half the text, a line too many, a wrong or empty field, an unknown escape, a key
  // line without its prefix and a key left out. The last entry gives its length of 11 because it
  // starts with a zero byte, where a plain C string would end.
  const std::string corrupt[] = {
      "",
      header_line,
      replaced("record 1", "record 2"),
      good.substr(0, good.size() - 1),
      good.substr(0, good.size() / 2),
      good + "renderer=softpipe\n",
      replaced("renderer=", "vendor="),
      replaced("renderer=llvmpipe (LLVM 15.0.6, 256 bits)", "renderer="),
      replaced("Mesa 22", "Mesa\\q22"),
      replaced("key program", "program"),
      replaced("\nkey env GALLIUM_DRIVER=unset", ""),
      std::string("\0\xff\x01garbage\n", 11),
  };
  for (const auto& text : corrupt) {
    EXPECT_FALSE(velmarquin::gpu::reading_for(text, kKeys)) << text;
    const auto plan = velmarquin::gpu::plan_adapter(text, kKeys, std::nullopt, false);
    EXPECT_FALSE(plan.reused) << text;
    EXPECT_TRUE(plan.write_record) << text;
  }
}

TEST(AdapterRecord, OnlyACpuReadingIsReusedAndTheOverridesBypassTheRecord) {
  struct Case {
    const char* renderer;
    std::optional<Renderer> forced;
    bool fault;
    bool keys;
    bool reused;
    bool written;
  };
  // The records are well formed and made with kKeys, so the outcome depends only on the row.
  // Hardware and virgl readings are not reused but are written again. A forced renderer, the fault
  // flag or absent keys turn off both reuse and writing.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, false, true, true, true},
      {"softpipe", std::nullopt, false, true, true, true},
      {"Software Rasterizer", std::nullopt, false, true, true, true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", std::nullopt, false, true, false, true},
      {"virgl", std::nullopt, false, true, false, true},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Renderer::Software, false, true, false, false},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Renderer::Gl, false, true, false, false},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, true, true, false, false},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string record = velmarquin::gpu::format_record(kKeys, {c.renderer, "Mesa", "4.5"});
    const auto keys = c.keys ? std::optional(kKeys) : std::nullopt;
    const auto plan = velmarquin::gpu::plan_adapter(record, keys, c.forced, c.fault);
    const std::string row = std::string(c.renderer) + (c.forced ? " forced" : "") + (c.fault ? " fault" : "") +
                            (c.keys ? "" : " no keys");
    EXPECT_EQ(plan.reused.has_value(), c.reused) << row;
    EXPECT_EQ(plan.write_record, c.written) << row;
    if (plan.reused) {
      // A reused reading goes through the same decision as a fresh one and must lead to the
      // software renderer without being forced.
      const auto decision = velmarquin::gpu::decide_renderer(plan.reused->renderer, std::nullopt);
      EXPECT_EQ(decision.kind, velmarquin::gpu::DeviceType::Cpu) << row;
      EXPECT_EQ(decision.renderer, Renderer::Software) << row;
    }
  }
  // No record yet: read from OpenGL, then written.
  const auto first = velmarquin::gpu::plan_adapter(std::nullopt, kKeys, std::nullopt, false);
  EXPECT_FALSE(first.reused);
  EXPECT_TRUE(first.write_record);
}

TEST(AdapterRecord, TheFileIsPrivateAndOnlyARegularFileOfItsSizeIsRead) {
  TempFolder folder("adapter-record");
  const auto path = velmarquin::gpu::record_path(folder.path);
  EXPECT_FALSE(velmarquin::gpu::read_record(path));
  const std::string record = velmarquin::gpu::format_record(kKeys, kLlvmpipe);
  // write_record returns something true on failure, so success is the false case here and the
  // missing folder at the end is the true one.
  ASSERT_FALSE(velmarquin::gpu::write_record(path, record));
  EXPECT_EQ(velmarquin::gpu::read_record(path), record);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits, so the mode must be exactly read and write
  // for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const auto linked = folder.path / "linked";
  std::filesystem::create_symlink(path, linked);
  // The link leads to a valid record that was just read through its own path, so it is refused for
  // being a link and not for its content.
  EXPECT_FALSE(velmarquin::gpu::read_record(linked));
  EXPECT_FALSE(velmarquin::gpu::read_record(folder.path));
  // 70 KiB is more than read_record accepts, so the file is refused although it is a regular one.
  std::ofstream(path, std::ios::trunc) << std::string(70 * 1024, 'k');
  EXPECT_FALSE(velmarquin::gpu::read_record(path));

  // The parent folder is not created on the way: a missing one is reported as a failure.
  EXPECT_TRUE(velmarquin::gpu::write_record(folder.path / "missing" / "gpu-adapter", record));
}

}  // namespace
