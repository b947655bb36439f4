// See setting_text.h.
#include "setting_text.h"

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"

namespace krel {

const char kSettingMagic[] = "krel-settings";

std::string sha256Hex(const char *data, size_t len) {
    HashContext ctx;
    HASH_Initialize(&ctx, &sha256);
    HASH_Update(&ctx, reinterpret_cast<const BYTE *>(data), (BWT)len);
    BYTE d[32];
    BWT dl = 0;
    HASH_Finalize(d, &dl, &ctx);
    static const char hx[] = "0123456789abcdef";
    std::string s;
    for (BWT i = 0; i < dl; ++i) {
        // The high half of the byte goes first, so 0x3f becomes "3f" and a 32-byte digest gives 64
        // digits.
        s += hx[d[i] >> 4];
        s += hx[d[i] & 15];
    }
    return s;
}

std::string settingText(const char *kind, uint64_t generation, const std::string &records) {
    // Kind "column" at generation 1 gives "krel-settings", tab, "1", tab, "column", then on the
    // next line "generation", tab, "1"; empty records leave just these two lines before the
    // checksum.
    std::string text = std::string(kSettingMagic) + "\t" + std::to_string(kSettingFormatVersion) +
                       "\t" + kind + "\ngeneration\t" + std::to_string(generation) + "\n" + records;
    // The hash is computed before the append changes text, so it covers everything through the
    // last record's LF but not the checksum line itself.
    text += "sha256 " + sha256Hex(text.data(), text.size()) + "\n";
    return text;
}

}  // namespace krel
