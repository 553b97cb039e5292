// The Linux host's key search, which tests many positions at once, against
// a plain search: every key length, alignment and count, with matches of
// the first bytes everywhere. The data ends where the search may stop
// reading, so a read beyond it is caught under the address sanitizer.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tagscan_platform.h"

namespace {

// First position below count where key (key_length bytes; its NUL when the
// length is 0) begins.
int plain_search(const uint8_t* data, uint16_t count, const char* key, uint16_t key_length)
{
    const uint16_t compared = key_length == 0 ? 1 : key_length;
    for (uint16_t i = 0; i < count; ++i)
        if (memcmp(data + i, key, compared) == 0)
            return i;
    return -1;
}

TEST(HostPlatform, FindKeyAgreesWithAPlainSearch)
{
    // Bytes of the keys and a few others, so that partial matches abound.
    static const char alphabet[] = "%%%VVER\0x";
    uint32_t state = 2026;
    std::vector<uint8_t> pool(4096);
    for (uint8_t& byte : pool) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(alphabet[(state >> 16) % (sizeof alphabet - 1)]);
    }

    const char* const keys[] = {"%VER", "%V", "VV", "%", ""};
    for (const char* key : keys) {
        const uint16_t key_length = static_cast<uint16_t>(strlen(key));
        const uint16_t beyond = key_length > 1 ? key_length - 1 : 0;
        for (uint16_t count = 0; count <= 300; ++count)
            for (size_t start = 0; start < 64; start += 3) {
                // Exactly count bytes and the few the comparison may read beyond them.
                std::vector<uint8_t> data(pool.begin() + start + count * 7 % 3000,
                                          pool.begin() + start + count * 7 % 3000 + count + beyond);
                const uint8_t* found = platform_find_key(
                    data.data(), count, reinterpret_cast<const uint8_t*>(key), key_length);
                const int position = found == nullptr ? -1 : static_cast<int>(found - data.data());
                ASSERT_EQ(position, plain_search(data.data(), count, key, key_length))
                    << "key '" << key << "' count " << count << " start " << start;
            }
    }
}

TEST(HostPlatform, FindKeyInALongRunWithTheFirstByteEverywhere)
{
    // "%V" pairs at every block edge, the whole key only once, near the end.
    std::vector<uint8_t> data(30720 + 3, '%');
    for (size_t i = 1; i < data.size(); i += 16)
        data[i] = 'V';
    const size_t marker = 30700;
    memcpy(&data[marker], "%VER", 4);
    const uint8_t* key = reinterpret_cast<const uint8_t*>("%VER");
    EXPECT_EQ(platform_find_key(data.data(), 30720, key, 4), &data[marker]);
    EXPECT_EQ(platform_find_key(data.data(), marker, key, 4), nullptr);
}

} // namespace
