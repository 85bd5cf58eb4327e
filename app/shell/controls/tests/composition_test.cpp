// Typing through an input method: the placeholder gives way to the composition, not only to text.
#include <QInputMethodEvent>
#include <QQuickItem>

#include "gallery_fixture.hpp"

namespace velmarquin::controls {
namespace composition_test {

using Composition = ControlsGallery;

// Whether any text item under `item` shows `text`.
bool shows(QObject* item, const QString& text) {
  // The search goes through all descendants. The class is matched by name, and a text input does
  // not inherit QQuickText, so what is typed into the field is not mistaken for the placeholder.
  for (auto* child : item->findChildren<QQuickItem*>()) {
    if (child->inherits("QQuickText") && child->property("text").toString() == text) return true;
  }
  return false;
}

TEST_F(Composition, ThePlaceholderHidesWhileAWordIsComposed) {
  auto* field = object("search_field");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(field, "focus_input"));
  // An input method event has to reach the item that holds the focus, which is the input inside
  // the field and not the field itself.
  auto* input = window_->activeFocusItem();
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(shows(field, QStringLiteral("Search or IP")));

  // Composed text is not part of the field's text until it is committed, so the text stays empty
  // here although the placeholder must already be gone.
  QInputMethodEvent composing(QStringLiteral("ni"), {});
  QCoreApplication::sendEvent(input, &composing);
  EXPECT_FALSE(shows(field, QStringLiteral("Search or IP")));
  EXPECT_EQ(field->property("text").toString(), QString());

  // An empty composition without a commit string ends the composing and leaves nothing behind,
  // which must bring the placeholder back.
  QInputMethodEvent cancelled(QString(), {});
  QCoreApplication::sendEvent(input, &cancelled);
  EXPECT_TRUE(shows(field, QStringLiteral("Search or IP")));

  // The commit ends the composition and inserts its string, so now it is the text that keeps the
  // placeholder hidden.
  QInputMethodEvent committed(QString(), {});
  committed.setCommitString(QStringLiteral("\u4F60"));
  QCoreApplication::sendEvent(input, &committed);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("\u4F60"));
  EXPECT_FALSE(shows(field, QStringLiteral("Search or IP")));
}

}  // namespace composition_test
}  // namespace velmarquin::controls
