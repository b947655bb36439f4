// FF1 of @noble/ciphers as a test oracle. Reads lines "encrypt|decrypt radix keyhex tweakhex
// d,d,d" (tweakhex "-" for none) and prints the resulting digits, one line each.
import { FF1 } from '@noble/ciphers/ff1.js';
import { createInterface } from 'node:readline';

const hex = (s) => (s === '-' ? new Uint8Array(0) : Uint8Array.from(Buffer.from(s, 'hex')));
const rl = createInterface({ input: process.stdin });
for await (const line of rl) {
  if (!line.trim()) continue;
  const [op, radix, key, tweak, digits] = line.trim().split(' ');
  const ff1 = FF1(Number(radix), hex(key), hex(tweak));
  const x = digits.split(',').map(Number);
  process.stdout.write((op === 'encrypt' ? ff1.encrypt(x) : ff1.decrypt(x)).join(',') + '\n');
}
