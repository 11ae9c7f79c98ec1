#!/usr/bin/python3
"""Writes the files of a browser bundle's Contents folder as the benchmarks' package holds them.

    make_browser_tree.py OUT_DIR UNPACKED_MB [SEED]

The shape follows a real browser build: one framework whose versioned folder holds a large
program, a few shared libraries reached through version symlinks, a few large resource packs,
one locale pack per language and thousands of small web resources; the framework's top level
links into "Versions/Current" as frameworks do. Large files mix fresh random blocks with
repeated ones, so that xz -6 packs them about as well as it packs compiled code; small files
are text. The same arguments always give the same bytes. Nothing is written outside OUT_DIR,
which must not exist yet.
"""

import os
import random
import sys

VERSION = "131.0.6778.86"
BLOCK = 4096
# Share of a large file's blocks that are fresh random bytes; the rest repeat a pool of blocks.
FRESH_SHARE = 0.35
LOCALES = ["ar", "bg", "ca", "cs", "da", "de", "el", "en", "en_GB", "es", "es_419", "et",
           "fa", "fi", "fil", "fr", "he", "hi", "hr", "hu", "id", "it", "ja", "ko", "lt",
           "lv", "ms", "nb", "nl", "pl", "pt_BR", "pt_PT", "ro", "ru", "sk", "sl", "sr", "sv",
           "sw", "th", "tr", "uk", "vi", "zh_CN", "zh_TW"]
WORDS = ("function return const let var this window document element style class value "
         "string number object array length index width height color margin padding border "
         "display flex none block inline absolute relative import export default async await "
         "promise resolve reject event listener click focus input button label title icon "
         "settings profile bookmark history download extension password privacy security "
         "search engine tab window frame layout render paint compositor").split()


class Writer:
    def __init__(self, root, seed):
        self.root = root
        self.rng = random.Random(seed)
        self.pool = [self.rng.randbytes(BLOCK) for _ in range(256)]
        self.files = 0
        self.bytes = 0

    def binary(self, relative, size):
        """A file of |size| bytes that packs like compiled code."""
        path = self._prepare(relative)
        with open(path, "wb") as out:
            left = size
            while left > 0:
                chunk = []
                for _ in range(min(256, (left + BLOCK - 1) // BLOCK)):
                    if self.rng.random() < FRESH_SHARE:
                        chunk.append(self.rng.randbytes(BLOCK))
                    else:
                        chunk.append(self.pool[self.rng.randrange(len(self.pool))])
                data = b"".join(chunk)[:left]
                out.write(data)
                left -= len(data)
        self._count(size)

    def text(self, relative, size):
        """A text file of about |size| bytes, as web resources are."""
        path = self._prepare(relative)
        words = []
        length = 0
        while length < size:
            word = WORDS[self.rng.randrange(len(WORDS))]
            words.append(word)
            length += len(word) + 1
            if self.rng.random() < 0.1:
                words.append("%d;\n" % self.rng.randrange(100000))
                length += 7
        data = " ".join(words).encode()[:size]
        with open(path, "wb") as out:
            out.write(data)
        self._count(len(data))

    def link(self, relative, target):
        path = self._prepare(relative)
        os.symlink(target, path)

    def _prepare(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def _count(self, size):
        self.files += 1
        self.bytes += size


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    root = sys.argv[1]
    total = int(sys.argv[2]) << 20
    seed = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    os.makedirs(root)
    w = Writer(root, seed)

    framework = "Frameworks/Kelvo Framework.framework"
    versioned = framework + "/Versions/" + VERSION
    # Thousands of small files: a twelfth of the bytes, about 10 KB each on average.
    small_count = max(2000, total // (1 << 20) * 12)
    small_bytes = total // 12
    sizes = [w.rng.lognormvariate(8.6, 1.0) for _ in range(small_count)]
    scale = small_bytes / sum(sizes)
    for i, size in enumerate(sizes):
        kind = ("js", "css", "html", "svg", "json")[i % 5]
        folder = "%s/Resources/resources/%02d" % (versioned, i % 64)
        w.text("%s/r%05d.%s" % (folder, i, kind), max(64, int(size * scale)))
    for locale in LOCALES:
        w.binary("%s/Resources/%s.lproj/locale.pak" % (versioned, locale), total // 400)
        w.text("%s/Resources/%s.lproj/InfoPlist.strings" % (versioned, locale), 300)

    # A few large files: the framework program, three libraries and the resource packs.
    left = total - w.bytes
    w.binary("%s/Kelvo Framework" % versioned, left * 60 // 100)
    for name, share in (("libEGL", 2), ("libGLESv2", 9), ("libvk_swiftshader", 7)):
        w.binary("%s/Libraries/%s.1.dylib" % (versioned, name), left * share // 100)
        w.link("%s/Libraries/%s.dylib" % (versioned, name), name + ".1.dylib")
    w.binary("%s/Resources/resources.pak" % versioned, left * 14 // 100)
    w.binary("%s/Resources/icudtl.dat" % versioned, max(0, total - w.bytes))

    w.link(framework + "/Versions/Current", VERSION)
    for name in ("Kelvo Framework", "Libraries", "Resources"):
        w.link("%s/%s" % (framework, name), "Versions/Current/" + name)
    print("%d files, %.1f MB" % (w.files, w.bytes / 1048576))


if __name__ == "__main__":
    main()
