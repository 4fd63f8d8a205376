// badge-status on Windows: the arguments taken in their wide form (wmain,
// linked with -municode) and handed on in UTF-8, so that argv[0] names the
// program's module even in a folder whose letters the ANSI code page lacks,
// and the report shows that path as it is.
#include <string>
#include <vector>

#include "badge_status/describe.h"
#include "badge_status/status_report.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc && argv[i]; i++) {
        std::u16string wide;
        for (const wchar_t* c = argv[i]; *c; c++) wide += static_cast<char16_t>(*c);
        words.push_back(utf8FromWide(wide.c_str()));
    }
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return statusMain(static_cast<int>(words.size()), pointers.data());
}
