// Writes the table of addresses that tests/util/url_test.cpp compares the
// program's URL parser with: each input (and base, for references) with what
// Node's URL class makes of it. Run with Node 20 or later:
//   node tools/url_table/generate.mjs > tests/util/url_table.json
const absolute = new Set();

// Hosts: plain, look-alikes, upper case, percent-encoded, IPv4 in its many
// forms, IPv6, IDNA and invalid ones. Left out on purpose: an ACE label that
// decodes to ASCII alone ("xn--zoom-"), which Node 20 accepts and UTS 46 (since
// Unicode 15.1) and the program refuse.
const hosts = [
  'zoom.us', 'ZOOM.US', 'Zoom.Us', 'company.zoom.us', 'evilzoom.us', 'zoom.us.evil.example', 'zoom.us.',
  'z%6Fom.us', '%7A%6F%6F%6D.us', 'zo%2eom.us', 'zoom%2Eus', 'zoom.us%00', '%zoom.us', 'a%41b.example',
  'xn--nxasmq6b.example', 'βόλος.example', 'ＺＯＯＭ．ＵＳ', 'zoom。us', 'faß.de', 'ü.example',
  'xn--a.example', 'a..b', '.zoom.us', '-zoom.us', 'zo_om.us', 'exa mple.com', 'ex<ample.com', 'ex^ample.com',
  '127.0.0.1', '127.1', '0x7f.1', '0x7F000001', '2130706433', '017700000001', '0177.0.0.1', '127.0.0.1.',
  '256.0.0.1', '1.2.3.4.5', '0x100000000', '4294967295', '4294967296', '1.2.3.09', '1.2.3.0x', '1.0x.0.1',
  '09', 'foo.09', 'foo.0x4', '1.2.3.4a', '[::1]', '[0:0:0:0:0:0:0:1]', '[1:0:0:2:0:0:0:3]', '[::ffff:1.2.3.4]',
  '[::1.2.3.4]', '[1::2::3]', '[:1]', '[1:2:3:4:5:6:7:8:9]', '[::1', '[v1.x]', '[2001:DB8::0:1]', '[1:2:3:4:5:6:1.2.3.4]',
  '[1:2:3:4:5:6:7:1.2.3.4]', '[::01.2.3.4]', 'localhost', 'LOCALHOST', '', 'a\u200db.example', 'meet.google.com',
  'teams.microsoft.com', 'webex.com', 'x.webex.com', 'webex.com.evil', 'evil.example',
];
const schemes = ['https', 'HTTPS', 'http', 'HtTp', 'ftp', 'ws', 'file', 'foo'];
for (const s of ['https', 'http', 'foo', 'file']) for (const h of hosts) absolute.add(`${s}://${h}/j/1`);
for (const s of schemes) {
  for (const tail of ['//zoom.us/j/1', '/zoom.us/j/1', 'zoom.us/j/1', '\\\\zoom.us\\j\\1', '///zoom.us/j/1',
                      '//zoom.us:443/j/1', '//zoom.us:80/', '//zoom.us:0/', '//zoom.us:65535/', '//zoom.us:65536/',
                      '//zoom.us:00443/', '//zoom.us:/x', '//zoom.us:x/', '//:443/', '//@zoom.us/', '//a@/']) {
    absolute.add(`${s}:${tail}`);
  }
}
// User information, at signs and backslashes.
const userinfo = [
  'https://evil.example\\@zoom.us/j/1', 'https://evil.example/@zoom.us/j/1', 'https://zoom.us@evil.example/j/1',
  'https://user:pass@zoom.us/j/1', 'https://user:p@ss@zoom.us/j/1', 'https://a@b@zoom.us/j/1',
  'https://us er:pa ss@zoom.us/', 'https://:@zoom.us/', 'https://u:@zoom.us/', 'https://:p@zoom.us/',
  'https://%40@zoom.us/', 'https://a:b:c@zoom.us/', 'https://user@zoom.us:8443/j/1', 'foo://user@host/x',
  'foo://evil.example\\@zoom.us/j/1', 'https://evil.example%5C@zoom.us/j/1', 'https:\\\\evil.example\\@zoom.us/j/1',
  'https://evil.example#@zoom.us/j/1', 'https://evil.example?@zoom.us/j/1', 'https://zoom.us\\.evil.example/j/1',
  'https://u\u00e9:p\u00e9@zoom.us/',
];
userinfo.forEach((u) => absolute.add(u));
// Paths, queries and fragments.
const paths = [
  'https://zoom.us/j/../x', 'https://zoom.us/j/./1', 'https://zoom.us/j/%2e%2E/x', 'https://zoom.us/j/.%2e/x',
  'https://zoom.us/a/b/../../..', 'https://zoom.us/j/1?pwd=a b&x="y"#f g', "https://zoom.us/j/1?a='b'",
  "foo://h/j/1?a='b'", 'https://zoom.us/j/1#a`b<c>', 'https://zoom.us/a b/c"d/{e}/`f`/|g|/^h^', 'https://zoom.us/j\\1',
  'https://zoom.us/ü/€?ü#ü', 'https://zoom.us/%zz/%41', 'https://zoom.us', 'https://zoom.us?x', 'https://zoom.us#x',
  'mailto:a@b.c', 'mailto:a b?c d#e f', 'javascript:alert(1)', 'data:text/plain,hi', 'urn:isbn:123', 'foo:/a/../b',
  'foo://h/a/./b/../c', 'foo:', 'foo://', 'foo:///x', 'foo://h:99999/', 'file:///C:/a/../..', 'file:///c|/x',
  'file://localhost/etc', 'file://LOCALHOST/etc', 'file:C:/x', 'file:/C|/x', 'file://host/share', 'file:///a/./b/..',
  'https://zoom.us/j/1\t2\n3\r', '  https://zoom.us/j/1  ', '\u0000https://zoom.us/j/1\u001f', 'HTTPS://ZOOM.US/J/1',
  'https://zoom.us/l/meetup-join/abc', 'https:zoom.us', 'https:/zoom.us', 'https:///zoom.us', 'https://', 'https:',
  'https://zoom.us/\u0000x', 'h\u0000ttps://zoom.us', 'https://zo\u0000om.us', '1https://zoom.us', '+https://x',
  'ht+tp-s.x://h/', 'https://zoom.us/j/1\ufffd', 'https://zoom.us/j/\ud83d\ude00',
];
paths.forEach((p) => absolute.add(p));

const references = [
  ['/j/1', 'https://zoom.us/x/y'], ['j/1', 'https://zoom.us/x/y'], ['../j/1', 'https://zoom.us/x/y/z'],
  ['//evil.example/j/1', 'https://zoom.us/'], ['\\\\evil.example\\j', 'https://zoom.us/'], ['?q', 'https://zoom.us/a?b#c'],
  ['#f', 'https://zoom.us/a?b#c'], ['', 'https://zoom.us/a?b#c'], ['https://other.example/x', 'https://zoom.us/'],
  ['https:x', 'https://zoom.us/a/b'], ['http:x', 'https://zoom.us/a/b'], ['  /123/principal/  ', 'https://caldav.example'],
  ['/123/calendars/', 'https://caldav.example/123/principal/'], ['https://p07-caldav.example:443/123/calendars/', 'https://caldav.example/'],
  ['work/', 'https://p07-caldav.example/123/calendars/'], ['/a%20b/', 'https://caldav.example'], ['a b/', 'https://caldav.example/c/'],
  ['/x', 'mailto:a@b'], ['#x', 'mailto:a@b'], ['x', 'foo://h/a/b'], ['/x', 'foo:/a'], ['..', 'foo://h/a/b/'],
  ['x', 'file:///C:/a/b'], ['/x', 'file:///C:/a/b'], ['D:/x', 'file:///C:/a'], ['//h/x', 'file:///a'], ['?q', 'file:///a'],
  ['http://[::1]:8080/x', 'https://zoom.us/'], ['/icloud/1/principal/', 'http://127.0.0.1:8787/icloud'],
];

// Addresses glued together from pieces that trouble parsers, by a seeded
// generator so that the table stays the same from run to run.
const pieces = ['https://', 'http:', 'HTTPS://', 'file:', 'foo:', '//', '\\\\', '/', '\\', '@', ':', 'zoom.us',
  'ZOOM.US', 'evil.example', '%2e', '%40', '..', '.', '[::1]', '[1:2::3]', '127.0.0.1', '0x7f.1', '1.2.3', '?', '#',
  'j/1', 'ü', 'ß', 'xn--nxasmq6b', ' ', '\t', '%', '%zz', '[', ']', '443', '65536', 'user:pw', 'a', '-', '。'];
let seed = 27;
const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
const glued = new Set();
while (glued.size < 1500) {
  const n = 2 + (next() % 6);
  let text = '';
  for (let i = 0; i < n; ++i) text += pieces[next() % pieces.length];
  glued.add(text);
}
// No base with an opaque path here: Node 20 resolves "a#" against "mailto:x@y"
// where the Standard (and the program) refuse anything but a fragment.
const gluedBases = ['https://zoom.us/a/b?c#d', 'file:///C:/x/y', 'foo://h/p/q'];

const rows = [];
function record(input, base) {
  let out = null;
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    out = { href: u.href, protocol: u.protocol, hostname: u.hostname, pathname: u.pathname };
  } catch {
    out = null;
  }
  rows.push(base === undefined ? { input, url: out } : { input, base, url: out });
}
for (const a of absolute) record(a);
for (const [input, base] of references) record(input, base);
let k = 0;
for (const g of glued) {
  if (k % 3 === 0) record(g, gluedBases[(k / 3) % gluedBases.length]);
  else record(g);
  ++k;
}
process.stdout.write(JSON.stringify(rows, null, 1) + '\n');
