// Compares what assistive technology sees of a window, through Qt's accessibility interface,
// with a table of expected nodes. A row names a node by role and name; it checks only what it
// states: the listed states, the exact action list, the value and the description.
#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class QWindow;

namespace velmarquin::shell::testing {

enum class AccessibleState {
  focusable, focused, checkable, checked, disabled, invisible, editable, read_only, password, selectable, selected
};

struct StateCheck {
  AccessibleState state;
  bool set;
};

struct ExpectedNode {
  QAccessible::Role role;
  QString name;
  std::vector<StateCheck> states = {};
  std::optional<QStringList> actions = std::nullopt;
  std::optional<QString> value = std::nullopt;
  std::optional<QString> description = std::nullopt;
  // How many nodes carry this role and name; most rows name exactly one.
  int count = 1;
};

// Every node below the window, depth first, with a role other than the plain client area.
std::vector<QAccessibleInterface*> accessible_nodes(QWindow* window);

// The nodes with this role and name.
std::vector<QAccessibleInterface*> find_nodes(QWindow* window, QAccessible::Role role, const QString& name);

// One line per row that does not hold; empty when the window matches the table.
std::vector<std::string> accessibility_mismatches(QWindow* window, const std::vector<ExpectedNode>& table);

// The tree as lines of "role 'name' value='…'", for a failure message.
std::string describe_accessible_tree(QWindow* window);

}  // namespace velmarquin::shell::testing
