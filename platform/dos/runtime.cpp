// What the compiler may call on its own in a program without a C library:
// block moves and fills for structure copies and clears.
#include <stddef.h>

extern "C" {

void* memcpy(void* target, const void* source, size_t count) {
    void* t = target;
    asm volatile("rep movsb" : "+D"(t), "+S"(source), "+c"(count) : : "memory");
    return target;
}

void* memmove(void* target, const void* source, size_t count) {
    auto* t = static_cast<unsigned char*>(target);
    auto* s = static_cast<const unsigned char*>(source);
    if (t <= s || t >= s + count) return memcpy(target, source, count);
    while (count-- > 0) t[count] = s[count];
    return target;
}

void* memset(void* target, int value, size_t count) {
    void* t = target;
    asm volatile("rep stosb" : "+D"(t), "+c"(count) : "a"(value) : "memory");
    return target;
}

int memcmp(const void* a, const void* b, size_t count) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}
}
