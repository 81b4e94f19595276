// Feeds arbitrary bytes to the text setters and reads them back through every getter and buffer size.

#include "kro.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t bufferSize = data[0];
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);

    kroMLU* mlu = kroMLUalloc(NULL, 1);
    if (mlu == NULL) return 0;
    kroMLUsetUTF8(mlu, "en", "US", text.data());
    kroMLUsetASCII(mlu, "fr", "FR", text.data());

    kroMLU* copy = kroMLUdup(mlu);
    for (const char* lang : {"en", "fr", "de"}) {
        std::vector<char> a(bufferSize + 1), u(bufferSize + 1);
        std::vector<wchar_t> w(bufferSize / 4 + 1);
        kroMLUgetASCII(copy, lang, "US", a.data(), bufferSize);
        kroMLUgetUTF8(copy, lang, "US", u.data(), bufferSize);
        kroMLUgetWide(copy, lang, "US", w.data(), bufferSize);

        // A full UTF-8 read-back is well formed: setting it again gives the same characters.
        const uint32_t n = kroMLUgetUTF8(copy, lang, "US", NULL, 0);
        if (n > 0) {
            std::vector<char> full(n);
            if (kroMLUgetUTF8(copy, lang, "US", full.data(), n) != n) __builtin_trap();
            kroMLU* again = kroMLUalloc(NULL, 1);
            kroMLUsetUTF8(again, lang, "US", full.data());
            std::vector<char> back(n);
            if (kroMLUgetUTF8(again, lang, "US", back.data(), n) != n || memcmp(back.data(), full.data(), n) != 0)
                __builtin_trap();
            kroMLUfree(again);
        }
    }
    kroMLUfree(copy);
    kroMLUfree(mlu);
    return 0;
}
