#pragma once

#include <cairomm/context.h>
#include <gdkmm/texture.h>

#include <functional>

namespace pelk {

// A texture of `pixelWidth` × `pixelHeight` device pixels that `draw` paints once with cairo
// (on a clear ARGB32 surface, in device pixels). Views keep what does not change from frame to
// frame as such a texture: a frame then only places it (with a transform and an opacity), which
// the renderer does without rasterising or uploading anything again. Null for an empty size.
//
// Main thread (GDK objects).
Glib::RefPtr<Gdk::Texture> drawTexture(int pixelWidth, int pixelHeight,
                                       const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& draw);

}  // namespace pelk
