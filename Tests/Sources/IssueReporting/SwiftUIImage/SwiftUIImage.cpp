// A tiny shared object that tests load under the file name "SwiftUI", to see that the default
// reporter attributes its warnings to an image of that name.
extern "C" int swiftUIImageMarker() { return 1; }
