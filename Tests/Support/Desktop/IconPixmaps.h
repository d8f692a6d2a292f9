#pragma once

#include <glib.h>

#include <vector>

#include "Platform/Desktop/StatusNotifierItem.h"

namespace pelk::test {

// The images of a tray item's "IconPixmap" property value (a(iiay)), as the item holds them;
// nothing for a value of another type. The value stays the caller's.
std::vector<desktop::StatusNotifierItem::Pixmap> iconPixmaps(GVariant* value);

}  // namespace pelk::test
