/* PQClean's randomised entry points draw from here; Tamrel calls only the
 * deterministic ones, but kem.c still links against this symbol. */
#include <sodium.h>
#include <stddef.h>
#include <stdint.h>

int PQCLEAN_randombytes(uint8_t *output, size_t n) {
  randombytes_buf(output, n);
  return 0;
}
