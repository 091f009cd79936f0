// The system this build runs on, as the program's texts name it (log, user agent, events).
#pragma once

namespace platform {

#ifdef _WIN32
inline constexpr char kSystemName[] = "Windows";
inline constexpr char kSystemId[] = "windows";
inline constexpr bool kOnWindows = true;
#else
inline constexpr char kSystemName[] = "Linux";
inline constexpr char kSystemId[] = "linux";
inline constexpr bool kOnWindows = false;
#endif

}  // namespace platform
