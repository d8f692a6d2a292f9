#pragma once

namespace pelk::desktop {

// A colour scheme the application can ask for; having none means "follow the system".
enum class ColorScheme { light, dark };

}  // namespace pelk::desktop
