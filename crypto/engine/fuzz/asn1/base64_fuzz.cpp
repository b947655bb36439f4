// Base64_Decode of arbitrary text, and the encoders' output decoding back to their input.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    int32_t cap = (int32_t)(size * 3 / 4 + 1);
    BYTE *out = (BYTE *)malloc((size_t)cap);
    int32_t n = -1;
    if (Base64_Decode(out, cap, &n, text) == 0 && (n < 0 || n > cap)) abort();
    // Encode the raw input three ways; each decodes back to it.
    int32_t room = (int32_t)(size / 3 * 4 + size / 24 + 16);
    char *enc = (char *)malloc((size_t)room);
    // The decoder asks for room by the text's length, line breaks included.
    int32_t back_room = room * 3 / 4 + 4;
    BYTE *back = (BYTE *)malloc((size_t)back_room);
    int (*const encoders[])(char *, int32_t, const BYTE *, int32_t) = {
        Base64_Encode, Base64_EncodeWithNewLine, Base64_EncodeWithAddedNewLine};
    for (auto e : encoders) {
        if (e(enc, room, data, (int32_t)size) != 0) abort();
        int32_t m = -1;
        if (Base64_Decode(back, back_room, &m, enc) != 0 || m != (int32_t)size ||
            memcmp(back, data, size) != 0)
            abort();
    }
    free(back);
    free(enc);
    free(out);
    free(text);
    return 0;
}
