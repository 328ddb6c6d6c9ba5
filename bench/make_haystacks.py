#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the peer benchmark's haystacks, deterministically, into a folder.

    make_haystacks.py OUTDIR

prose.txt    about 4 MB of English-like prose: words drawn with Zipf-like
             frequencies, numbers, dates, e-mail addresses, URLs, quoted
             speech, a few inline tags, doubled words and one rare word.
unicode.txt  about 2 MB of mixed-script UTF-8: Latin with accents (precomposed
             and with combining marks), Cyrillic, Greek, CJK and emoji.
log.txt      about 4 MB of web-server access-log lines, a few malformed.

Everything comes from a fixed-seed xorshift generator, so the files are the
same byte for byte on every machine and every run. Only characters that have
been in Unicode for many versions are used, so that engines built on
different Unicode versions classify them alike.
"""
import os
import sys

MB = 1 << 20


class Rng:
    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFFFFFFFFFF or 1

    def next(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFFFFFFFFFF
        s ^= s >> 7
        s ^= (s << 17) & 0xFFFFFFFFFFFFFFFF
        self.s = s
        return s

    def below(self, n):
        return self.next() % n

    def chance(self, per_thousand):
        return self.below(1000) < per_thousand

    def pick(self, seq):
        return seq[self.below(len(seq))]


class Zipf:
    """Draws indexes 0..n-1 with weight 1/(rank+2)."""

    def __init__(self, n):
        total = 0.0
        self.cum = []
        for r in range(n):
            total += 1.0 / (r + 2)
            self.cum.append(total)
        self.total = total

    def draw(self, rng):
        x = (rng.next() % 10**9) / 1e9 * self.total
        lo, hi = 0, len(self.cum) - 1
        while lo < hi:
            mid = (lo + hi) // 2
            if self.cum[mid] < x:
                lo = mid + 1
            else:
                hi = mid
        return lo


COMMON = (
    "the of and to a in that it was he i his you with for had is as her she but not at on be "
    "by this have which all him they from so were my one we there me what no been said would "
    "an when if out them up their more could into very any some now man upon then only little "
    "time do your about like well before can our down great must over such should good see "
    "made than who after other two way know did how long come old much where first night "
    "again us house may never face eyes back door hand away day young here room still things "
    "through found small while place without being head light might left once nothing every "
    "same last thought heard told world moment turned looked knew under against almost water "
    "morning letter between always people whole country evening father mother since round "
    "began asked passed reading singing walking talking morning during something nothing "
    "river castle engine garden silver window mountain station harbour village winter summer "
    "forest bridge market captain doctor teacher soldier kingdom shadow thunder orchard "
    "lantern meadow pilgrim harvest tavern compass anchor beacon cellar").split()

SYLLABLES = ("ba be bi bo bu ca ce ci co da de di do fa fe fi fo ga ge go ha he hi ho la le li "
             "lo lu ma me mi mo mu na ne ni no pa pe pi po ra re ri ro ru sa se si so ta te ti "
             "to tu va ve vi vo wa we wi ya yo za ze ar er ir or ur an en in on un al el il ol "
             "st tr pr gr br cl fl pl sh th ch").split()
ENDINGS = ["", "", "", "s", "ed", "ing", "er", "ly", "tion", "ness", "ment", "al"]

FIRST = "anna ben clara david emil frida george hanna ivan julia karl lena marco nina oscar paula".split()
LAST = "smith berg novak rossi keller moreau lind costa horvat weber silva dunn".split()
HOSTS = "example.com example.org example.net mail.example.com post.example.org".split()
TLDS = ["com", "org", "net", "info"]
PATHS = "index about news archive docs blog search images static download contact".split()


def vocabulary(rng):
    words = list(dict.fromkeys(COMMON))
    seen = set(words)
    while len(words) < 6000:
        w = "".join(rng.pick(SYLLABLES) for _ in range(1 + rng.below(3))) + rng.pick(ENDINGS)
        if len(w) > 2 and w not in seen and w != "zymurgy":
            seen.add(w)
            words.append(w)
    return words


def email(rng):
    return "%s.%s%s@%s" % (rng.pick(FIRST), rng.pick(LAST), "" if rng.chance(600) else
                           str(rng.below(100)), rng.pick(HOSTS))


def url(rng):
    path = "/".join(rng.pick(PATHS) for _ in range(1 + rng.below(3)))
    q = "" if rng.chance(500) else "?id=%d&page=%d" % (rng.below(100000), rng.below(50))
    return "%s://www.%s.%s/%s%s" % ("https" if rng.chance(700) else "http",
                                    rng.pick(LAST), rng.pick(TLDS), path, q)


def date(rng):
    return "%04d-%02d-%02d" % (1800 + rng.below(225), 1 + rng.below(12), 1 + rng.below(28))


def number(rng):
    k = rng.below(10)
    if k < 5:
        return str(rng.below(100))
    if k < 8:
        return str(rng.below(100000))
    return "%d,%03d" % (1 + rng.below(999), rng.below(1000))


def prose(size):
    rng = Rng(0x7A11C0DE)
    words = vocabulary(rng)
    zipf = Zipf(len(words))
    out = []
    length = 0
    line = 0
    rare_every = size // 9
    next_rare = rare_every
    sentences = 0
    while length < size:
        n = 5 + rng.below(16)
        tokens = []
        quoted = rng.chance(80)
        for i in range(n):
            k = rng.below(1000)
            if k < 12:
                tok = number(rng)
            elif k < 15:
                tok = date(rng)
            elif k < 17:
                tok = email(rng)
            elif k < 19:
                tok = url(rng)
            elif k < 21:
                tag = "em" if rng.chance(500) else "b"
                tok = "<%s>%s</%s>" % (tag, words[zipf.draw(rng)], tag)
            else:
                tok = words[zipf.draw(rng)]
                if rng.chance(4):
                    tok = tok + " " + tok
            if i == 0:
                tok = tok[:1].upper() + tok[1:]
            elif rng.chance(70):
                tok = tok + ","
            tokens.append(tok)
        if length >= next_rare:
            tokens.insert(1 + rng.below(len(tokens) - 1), "zymurgy")
            next_rare += rare_every
        s = " ".join(tokens).rstrip(",") + ("?" if rng.chance(60) else ".")
        if quoted:
            s = '"' + s + '"'
        sentences += 1
        # Wrap like a printed book: lines of at most 76 bytes.
        for w in s.split(" "):
            if line and line + 1 + len(w) > 76:
                out.append("\n")
                length += 1
                line = 0
            elif line:
                out.append(" ")
                length += 1
                line += 1
            out.append(w)
            length += len(w)
            line += len(w)
        if sentences % 7 == 0:
            out.append("\n\n")
            length += 2
            line = 0
    return "".join(out).encode("ascii")


LATIN = ("café naïve über straße größe élève façade déjà señor año mañana crème brûlée "
         "fjörd smørrebrød jalapeño garçon rôle öl können müde").split()
CYRILLIC = ("москва город река дом книга человек время жизнь слово земля вода окно улица "
            "Москва МОСКВА мост поле зима").split()
GREEK = ("αθήνα θάλασσα λόγος φίλος ήλιος νύχτα ουρανός ΑΘΗΝΑ Ελλάδα βιβλίο πόλη νερό "
         "άνθρωπος καλημέρα").split()
CJK_BASE = 0x4E00
EMOJI = ["\U0001F600", "\U0001F602", "\U0001F60D", "\U0001F44D", "\u2764", "\U0001F389",
         "\U0001F680", "\U0001F30D"]
COMBINING = ["\u0301", "\u0300", "\u0308", "\u0302", "\u0327"]


def unicode_text(size):
    rng = Rng(0x51C0DE5)
    out = []
    length = 0
    line = 0
    while length < size:
        k = rng.below(100)
        if k < 30:
            w = rng.pick(LATIN)
        elif k < 38:
            # A Latin word spelt with a combining mark instead of a precomposed letter.
            base = rng.pick(["cafe", "eleve", "naive", "uber", "senor"])
            p = 1 + rng.below(len(base) - 1)
            w = base[:p] + rng.pick(COMBINING) + base[p:]
        elif k < 58:
            w = rng.pick(CYRILLIC)
        elif k < 75:
            w = rng.pick(GREEK)
        elif k < 92:
            w = "".join(chr(CJK_BASE + rng.below(0x51A0)) for _ in range(1 + rng.below(4)))
        elif k < 97:
            w = rng.pick(EMOJI)
        else:
            w = str(rng.below(1000))
        b = w.encode("utf-8")
        sep = b"\n" if line > 70 else (b", " if rng.chance(80) else b" ")
        out.append(b)
        out.append(sep)
        length += len(b) + len(sep)
        line = 0 if sep == b"\n" else line + len(b) + len(sep)
    data = b"".join(out)
    # Cut back to a whole line so that no character is split.
    return data[: data.rfind(b"\n", 0, size) + 1]


METHODS = ["GET"] * 12 + ["POST"] * 3 + ["HEAD", "PUT", "DELETE"]
STATUS = [200] * 20 + [304] * 4 + [404] * 3 + [301, 302, 403, 500, 503]
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
AGENTS = ["client/1.0 (X11; Linux x86_64)", "fetcher/2.3", "crawler/0.9 (+http://www.example.org/bot)",
          "browser/118.0 (Windows NT 10.0)", "curl-like/7.88"]


def log_text(size):
    rng = Rng(0x106F11E5)
    out = []
    length = 0
    while length < size:
        ip = "%d.%d.%d.%d" % (1 + rng.below(223), rng.below(256), rng.below(256), 1 + rng.below(254))
        user = "-" if rng.chance(900) else rng.pick(FIRST)
        when = "%02d/%s/2023:%02d:%02d:%02d +0000" % (1 + rng.below(28), rng.pick(MONTHS),
                                                      rng.below(24), rng.below(60), rng.below(60))
        path = "/" + "/".join(rng.pick(PATHS) for _ in range(1 + rng.below(3)))
        if rng.chance(300):
            path += ".html"
        if rng.chance(200):
            path += "?q=%d" % rng.below(10000)
        req = "%s %s HTTP/1.1" % (rng.pick(METHODS), path)
        ref = "-" if rng.chance(500) else url(rng)
        line = '%s - %s [%s] "%s" %d %d "%s" "%s"\n' % (ip, user, when, req, rng.pick(STATUS),
                                                        rng.below(50000), ref, rng.pick(AGENTS))
        if rng.chance(20):
            # A malformed line: the request is cut short and has no status.
            line = '%s - - [%s] "%s\n' % (ip, when, req[: len(req) // 2])
        out.append(line)
        length += len(line)
    return "".join(out).encode("ascii")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_haystacks.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, data in (("prose.txt", prose(4 * MB)), ("unicode.txt", unicode_text(2 * MB)),
                       ("log.txt", log_text(4 * MB))):
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
