#pragma once
// Lists of channels, range codes and slots as the recorder's messages show
// them: "1,2,8" in the file checks, "1, 2, 8" in the sentences.

#include <string>
#include <string_view>
#include <vector>

namespace sinks {

inline std::string JoinInts(const std::vector<int> &values, std::string_view separator = ",") {
    std::string text;
    for (int v : values) {
        if (!text.empty())
            text += separator;
        text += std::to_string(v);
    }
    return text;
}

} // namespace sinks
