// Prints the manual page in the language named by the argument ("ja" or "en"); the build runs it.
#include <cstdio>
#include <cstring>

#include "app/command_line.h"

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "ja") != 0 && std::strcmp(argv[1], "en") != 0)) {
        std::fputs("usage: tamarisk-man-page ja|en\n", stderr);
        return 2;
    }
    using tamarisk::ManLanguage;
    const ManLanguage lang = std::strcmp(argv[1], "ja") == 0 ? ManLanguage::Japanese : ManLanguage::English;
    std::fputs(tamarisk::man_page(lang).toUtf8().constData(), stdout);
    return 0;
}
