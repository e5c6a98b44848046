// The platform layer on Qt 6 Widgets.
#pragma once

#include "../platform.h"

class QWidget;

namespace vantrel::app::qt {

// The QWidget behind a window made by the Qt platform (for tests and tools).
QWidget* WidgetOf(platform::Window& window);

}  // namespace vantrel::app::qt
