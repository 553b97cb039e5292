// libFuzzer target for the Linux host's key search against a plain search.
// Input: one byte that gives the key's length (0 to 4), the key's bytes,
// then the data. The data is copied into a block that ends where the
// search may stop reading, so a read beyond it is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tagscan_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 1)
        return 0;
    const uint16_t key_length = input[0] % 5;
    if (size < 1u + key_length)
        return 0;
    uint8_t key[5] = {0, 0, 0, 0, 0};
    memcpy(key, input + 1, key_length);

    const size_t data_size = size - 1 - key_length;
    const size_t beyond = key_length > 1 ? key_length - 1u : 0u;
    if (data_size < beyond || data_size - beyond > UINT16_MAX)
        return 0;
    const uint16_t count = static_cast<uint16_t>(data_size - beyond);
    uint8_t* data = static_cast<uint8_t*>(malloc(data_size == 0 ? 1 : data_size));
    memcpy(data, input + 1 + key_length, data_size);

    const uint16_t compared = key_length == 0 ? 1 : key_length; // an empty key is its NUL
    const uint8_t* expected = nullptr;
    for (uint16_t i = 0; i < count && expected == nullptr; ++i)
        if (memcmp(data + i, key, compared) == 0)
            expected = data + i;
    if (platform_find_key(data, count, key, key_length) != expected)
        abort();
    free(data);
    return 0;
}
