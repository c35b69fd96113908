// Writes X25519MLKEM768 vectors from fixed seeds, computed with implementations
// that share no code with ours: ML-KEM-768 from @noble/post-quantum and X25519
// from @noble/curves, joined as the TLS hybrid is (ML-KEM first, then X25519).
// noble's own hybrid export combines the secrets differently, so it is not used.
//
//   npm ci && node make-vectors.mjs > ../../protocol/tests/data/x25519mlkem768.txt
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { x25519 } from '@noble/curves/ed25519.js';

const COUNT = 16;

const hex = (b) => Buffer.from(b).toString('hex');
const concat = (...parts) => Uint8Array.from(Buffer.concat(parts.map((p) => Buffer.from(p))));
const shake = (label, n) => Uint8Array.from(createHash('shake256', { outputLength: n }).update(label).digest());
const version = (pkg) =>
  JSON.parse(readFileSync(new URL(`./node_modules/${pkg}/package.json`, import.meta.url))).version;

const lines = [
  '# X25519MLKEM768 vectors: seed (ML-KEM d||z, X25519 private key) -> pub;',
  '# encaps_seed (ML-KEM m, X25519 ephemeral private key) -> ct, ss;',
  '# bad_ct (ct with one ML-KEM byte flipped) -> bad_ss (implicit rejection).',
  `# Made by tools/vectors with @noble/post-quantum ${version('@noble/post-quantum')}` +
    ` and @noble/curves ${version('@noble/curves')}.`,
];

for (let i = 0; i < COUNT; i++) {
  const seed = shake(`tamrel hybrid key ${i}`, 96);
  const encapsSeed = shake(`tamrel hybrid encaps ${i}`, 64);

  const kem = ml_kem768.keygen(seed.subarray(0, 64));
  const xPriv = seed.subarray(64, 96);
  const pub = concat(kem.publicKey, x25519.getPublicKey(xPriv));

  const enc = ml_kem768.encapsulate(kem.publicKey, encapsSeed.subarray(0, 32));
  const ePriv = encapsSeed.subarray(32, 64);
  const ePub = x25519.getPublicKey(ePriv);
  const ct = concat(enc.cipherText, ePub);
  const ss = concat(enc.sharedSecret, x25519.getSharedSecret(ePriv, x25519.getPublicKey(xPriv)));

  const dec = concat(ml_kem768.decapsulate(enc.cipherText, kem.secretKey), x25519.getSharedSecret(xPriv, ePub));
  if (hex(dec) !== hex(ss)) throw new Error(`vector ${i}: decapsulation disagrees`);

  const badKemCt = Uint8Array.from(enc.cipherText);
  badKemCt[i * 67 % badKemCt.length] ^= 1 << (i % 8);
  const badCt = concat(badKemCt, ePub);
  const badSs = concat(ml_kem768.decapsulate(badKemCt, kem.secretKey), x25519.getSharedSecret(xPriv, ePub));

  lines.push('', `count = ${i}`, `seed = ${hex(seed)}`, `pub = ${hex(pub)}`, `encaps_seed = ${hex(encapsSeed)}`,
    `ct = ${hex(ct)}`, `ss = ${hex(ss)}`, `bad_ct = ${hex(badCt)}`, `bad_ss = ${hex(badSs)}`);
}
process.stdout.write(lines.join('\n') + '\n');
