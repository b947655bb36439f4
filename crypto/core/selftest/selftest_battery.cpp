// The approved-algorithm battery: which tests, in which order.
#include "oxu_cc-3.2/selftest_rng.h"
#include "selftest_table.h"

namespace oxu {
namespace selftest {

namespace {

constexpr Entry call(int code, int (*fn)(void)) {
    Entry e;
    e.code = code;
    e.kind = Kind::Call;
    e.call = fn;
    return e;
}

}  // namespace

const Entry kEntropy = call(-9165, SELFTEST_EntropyHeathTest);
const Entry kDrbg = call(-9166, SELFTEST_SequentialRNGTest);

// CCM runs before GCM although its codes are higher.
const Entry *const kBattery[] = {
    &kAria128,     &kAria192,     &kAria256,     &kSeed,       &kSha224,     &kSha256,
    &kSha384,      &kSha512,      &kHmacSha224,  &kHmacSha256, &kHmacSha384, &kHmacSha512,
    &kCmacAria128, &kCmacAria192, &kCmacAria256, &kCmacSeed,   &kCcmAria128, &kCcmAria192,
    &kCcmAria256,  &kCcmSeed,     &kGcmAria128,  &kGcmAria192, &kGcmAria256, &kGcmSeed,
    &kEntropy,     &kDrbg,        &kRsaOaep,     &kKcdsa,      &kRsaPss};
const size_t kBatteryLength = sizeof kBattery / sizeof kBattery[0];

}  // namespace selftest
}  // namespace oxu
