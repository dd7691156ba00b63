#pragma once
// The seeds a randomized test runs, from an environment variable: a list and ranges, "1,2",
// "1-50", "3,40-60". A failing seed prints itself so that it can be run alone this way.
#include <QString>
#include <sstream>
#include <string>
#include <vector>

namespace tamarisk::test {

inline std::vector<int> seeds_from_env(const char* name, const char* def) {
    const std::string text = qEnvironmentVariable(name, def).toStdString();
    std::vector<int> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        const auto dash = part.find('-');
        try {
            if (dash == std::string::npos) {
                out.push_back(std::stoi(part));
            } else {
                const int a = std::stoi(part.substr(0, dash)), b = std::stoi(part.substr(dash + 1));
                for (int s = a; s <= b && out.size() < 100000; ++s) out.push_back(s);
            }
        } catch (...) {
        }
    }
    return out;
}

}  // namespace tamarisk::test
