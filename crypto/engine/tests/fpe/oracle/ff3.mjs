// FF3 of the npm package ff3 as a test oracle. Reads lines "encrypt|decrypt radix keyhex
// tweakhex d,d,d" (radix up to 36) and prints the resulting digits, one line each.
import FF3Cipher from 'ff3';
import { createInterface } from 'node:readline';

const rl = createInterface({ input: process.stdin });
for await (const line of rl) {
  if (!line.trim()) continue;
  const [op, radix, key, tweak, digits] = line.trim().split(' ');
  const r = Number(radix);
  const c = new FF3Cipher(key, tweak, r);
  const text = digits.split(',').map((d) => Number(d).toString(r)).join('');
  const out = op === 'encrypt' ? c.encrypt(text) : c.decrypt(text);
  process.stdout.write([...out].map((ch) => parseInt(ch, r)).join(',') + '\n');
}
