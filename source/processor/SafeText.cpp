/*
 * Walks the text one character at a time; the lead byte sets how many continuation bytes must
 * follow and how far the first may range.
 */
#include "SafeText.h"

namespace korvane
{
bool isWellFormedUtf8 (const char* bytes, int length)
{
    // Where plain char is signed, 0xc3 would be negative and pass as ASCII below.
    const auto* text = reinterpret_cast<const unsigned char*> (bytes);
    for (int i = 0; i < length;)
    {
        const auto lead = text[i];
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the first continuation byte

        if (lead < 0x80)                   { ++i; continue; }
        else if (lead >= 0xc2 && lead <= 0xdf) extra = 1;
        else if (lead == 0xe0)             { extra = 2; low = 0xa0; }
        else if (lead == 0xed)             { extra = 2; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef) extra = 2;
        else if (lead == 0xf0)             { extra = 3; low = 0x90; }
        else if (lead == 0xf4)             { extra = 3; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3) extra = 3;
        else                               return false;

        // Keeps the reads below inside the buffer: e2 82 with length 2 gives 0 + 2 >= 2.
        if (i + extra >= length)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto byte = text[i + k];
            // ed a0 80 (U+D800) stops here, a0 being above 9f.
            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xbf))
                return false;
        }

        i += extra + 1;
    }

    // Empty input also ends here.
    return true;
}
} // namespace korvane
