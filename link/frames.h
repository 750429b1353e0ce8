#pragma once

#include <string_view>

namespace tarvelo::link {

// The car's command frames: "$", nine fields, "#". The first field is the action; the third is
// the buzzer. Frames are constants; nothing composes others.
inline constexpr std::string_view qianjinStr = "$1,0,0,0,0,0,0,0,0#";     // forward
inline constexpr std::string_view houtuiStr = "$2,0,0,0,0,0,0,0,0#";      // backward
inline constexpr std::string_view zuozhuanStr = "$3,0,0,0,0,0,0,0,0#";    // turn left
inline constexpr std::string_view youzhuanStr = "$4,0,0,0,0,0,0,0,0#";    // turn right
inline constexpr std::string_view tingzhiStr = "$0,0,0,0,0,0,0,0,0#";     // stop
inline constexpr std::string_view liangdengStr = "$7,0,0,0,0,0,0,0,0#";   // lamp
inline constexpr std::string_view fengmingqiStr = "$0,0,1,0,0,0,0,0,0#";  // buzzer

}  // namespace tarvelo::link
