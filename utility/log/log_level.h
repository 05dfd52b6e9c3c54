#pragma once
// How grave a run-log line is. The file does not show it; the console copy
// does when it goes to the journal, so `journalctl -p err` finds the errors.

#include <string_view>

enum class LogLevel { Error, Warning, Info, Debug };

// The level of a line logged without one, from its own words:
//   - "DEBUG：" at the start: Debug;
//   - 失败 (failed), 错误 (error), 无法 (unable), "ERROR" or "FAIL" (ASCII,
//     any case) or ＥＲＲＯＲ: Error;
//   - 警告 (warning), 丢弃 (dropped) or "WARNING" (any case): Warning;
//   - anything else: Info.
// Words inside a field's value do not count: from a '=' to the next ',',
// ';', '(' or ')' (or their full-width forms) or the line end
// ("控制器结果=时段错误" reports what a controller said, "姓名=…" is a
// person's name). 失败 directly followed by a digit is a tally ("失败0条"),
// not a failure.
LogLevel levelOfText(std::string_view gbkMessage);

// sd-daemon's priority prefix for a line of that level: "<3>" for errors,
// "<4>" warnings, "<6>" information, "<7>" debug lines.
const char* journalPrefix(LogLevel level);
