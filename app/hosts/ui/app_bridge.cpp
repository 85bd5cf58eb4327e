#include "hosts/ui/app_bridge.hpp"

namespace velmarquin::app {

AppBridge::AppBridge(QObject* parent)
    : QObject(parent), host_rows_(this), editor_forms_(this), settings_form_(this), problems_(this) {}

}  // namespace velmarquin::app
