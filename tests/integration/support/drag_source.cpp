// A small window that drags local files: shown at the screen's top-left corner, it prints
// "ready X Y" (a point inside it, in screen coordinates) once shown, and a press on it starts a
// drag of the files named on the command line as file URLs; "accepted" once a target takes the
// drag, so that the release comes after that. It ends when the drag does.
//
//   drag_source FILE...
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class DragSource final : public QRasterWindow {
 public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(0, 0, width(), height()), QColor(0x20, 0xa0, 0x50)); }
  void exposeEvent(QExposeEvent* event) override {
    QRasterWindow::exposeEvent(event);
    if (!isExposed() || announced_) return;
    announced_ = true;
    const QPoint centre = mapToGlobal(QPoint(width() / 2, height() / 2));
    std::printf("ready %d %d\n", centre.x(), centre.y());
    std::fflush(stdout);
  }
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    QObject::connect(drag, &QDrag::actionChanged, drag, [](Qt::DropAction action) {
      if (action == Qt::IgnoreAction) return;
      std::printf("accepted\n");
      std::fflush(stdout);
    });
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("dropped %d\n", static_cast<int>(action));
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QGuiApplication::quit);
  }

 private:
  QList<QUrl> urls_;
  bool announced_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  DragSource window(urls);
  window.setTitle(QStringLiteral("drag source"));
  window.setGeometry(0, 0, 120, 120);
  window.show();
  return app.exec();
}
