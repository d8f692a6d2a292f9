/*
 * Copies each (width, height, bytes) entry of an a(iiay) variant into a Pixmap. A null or mistyped
 * value gives an empty vector.
 */
#include "Tests/Support/Desktop/IconPixmaps.h"

#include <cstdint>

namespace pelk::test {

std::vector<desktop::StatusNotifierItem::Pixmap> iconPixmaps(GVariant* value) {
  std::vector<desktop::StatusNotifierItem::Pixmap> read;
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) return read;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    gsize length = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1));
    read.push_back({width, height, std::vector<std::uint8_t>(data, data + length)});
    // The @ay format hands over a new reference to each byte array, so each one is released after
    // its bytes are copied.
    g_variant_unref(bytes);
  }
  return read;
}

}  // namespace pelk::test
