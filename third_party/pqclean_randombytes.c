/* PQClean's randomised entry points draw from here; Tamrel calls only the
 * deterministic ones, but kem.c still links against this symbol. It draws
 * from libsodium, the source behind base::RandomBytes, directly: routing it
 * through base would tie this vendored C library to the project's C++
 * foundation for a symbol nobody calls. */
#include <sodium.h>
#include <stddef.h>
#include <stdint.h>

int PQCLEAN_randombytes(uint8_t *output, size_t n) {
  randombytes_buf(output, n);
  return 0;
}
