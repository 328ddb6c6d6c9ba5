#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Generates the Unicode property tables of the library (src/chars/ucd_data.h
and src/chars/ucd_data.cpp) from the Unicode Character Database files.

Usage: ucd_generate.py UCD_DIR OUTPUT_DIR

UCD_DIR is a directory laid out as the Unicode data distribution is (the
Debian package unicode-data installs one under /usr/share/unicode):
UnicodeData.txt, Scripts.txt, ScriptExtensions.txt, CaseFolding.txt,
PropList.txt, DerivedCoreProperties.txt, auxiliary/GraphemeBreakProperty.txt,
emoji/emoji-data.txt, extracted/DerivedBidiClass.txt and
extracted/DerivedBinaryProperties.txt.

The numbering of scripts, categories, bidi classes, Boolean properties and
grapheme break values below is part of the compiled pattern format (and is
mirrored by src/chars/ucd.h): it must never change. Every table is built in
a deterministic order so that regenerating from the same data gives the same
bytes; a test checks that the committed output is up to date.

Python 3 standard library only.
"""

import os
import sys

MAX_CP = 0x110000
BLOCK_SIZE = 128

# Scripts in their fixed order, each with the names the property-name table
# knows it by (long name first). 0-67 are the scripts that occur in some
# Script_Extensions value, 68 is Unknown, 69 Common.
SCRIPTS = [
    ('latin', 'latn'), ('greek', 'grek'), ('cyrillic', 'cyrl'), ('arabic', 'arab'),
    ('syriac', 'syrc'), ('thaana', 'thaa'), ('devanagari', 'deva'), ('bengali', 'beng'),
    ('gurmukhi', 'guru'), ('gujarati', 'gujr'), ('oriya', 'orya'), ('tamil', 'taml'),
    ('telugu', 'telu'), ('kannada', 'knda'), ('malayalam', 'mlym'), ('sinhala', 'sinh'),
    ('myanmar', 'mymr'), ('georgian', 'geor'), ('hangul', 'hang'), ('mongolian', 'mong'),
    ('hiragana', 'hira'), ('katakana', 'kana'), ('bopomofo', 'bopo'), ('hani', 'han'),
    ('yiii', 'yi'), ('tagalog', 'tglg'), ('hanunoo', 'hano'), ('buhid', 'buhd'),
    ('tagbanwa', 'tagb'), ('limbu', 'limb'), ('taile', 'tale'), ('linearb', 'linb'),
    ('cypriot', 'cprt'), ('buginese', 'bugi'), ('coptic', 'copt', 'qaac'),
    ('glagolitic', 'glag'), ('sylotinagri', 'sylo'), ('phagspa', 'phag'), ('nkoo', 'nko'),
    ('kayahli', 'kali'), ('javanese', 'java'), ('kaithi', 'kthi'), ('mandaic', 'mand'),
    ('chakma', 'cakm'), ('sharada', 'shrd'), ('takri', 'takr'), ('duployan', 'dupl'),
    ('grantha', 'gran'), ('khojki', 'khoj'), ('lineara', 'lina'), ('mahajani', 'mahj'),
    ('manichaean', 'mani'), ('modi',), ('oldpermic', 'perm'), ('psalterpahlavi', 'phlp'),
    ('khudawadi', 'sind'), ('tirhuta', 'tirh'), ('multani', 'mult'), ('adlam', 'adlm'),
    ('masaramgondi', 'gonm'), ('dogra', 'dogr'), ('gunjalagondi', 'gong'),
    ('hanifirohingya', 'rohg'), ('sogdian', 'sogd'), ('nandinagari', 'nand'),
    ('yezidi', 'yezi'), ('cyprominoan', 'cpmn'), ('olduyghur', 'ougr'),
    ('unknown', 'zzzz'), ('common', 'zyyy'), ('armenian', 'armn'), ('hebrew', 'hebr'),
    ('thai',), ('laoo', 'lao'), ('tibetan', 'tibt'), ('ethiopic', 'ethi'),
    ('cherokee', 'cher'), ('canadianaboriginal', 'cans'), ('ogham', 'ogam'),
    ('runic', 'runr'), ('khmer', 'khmr'), ('olditalic', 'ital'), ('gothic', 'goth'),
    ('deseret', 'dsrt'), ('inherited', 'qaai', 'zinh'), ('ugaritic', 'ugar'),
    ('shavian', 'shaw'), ('osmanya', 'osma'), ('braille', 'brai'), ('newtailue', 'talu'),
    ('tifinagh', 'tfng'), ('oldpersian', 'xpeo'), ('kharoshthi', 'khar'),
    ('balinese', 'bali'), ('cuneiform', 'xsux'), ('phoenician', 'phnx'),
    ('sundanese', 'sund'), ('lepcha', 'lepc'), ('olchiki', 'olck'), ('vaii', 'vai'),
    ('saurashtra', 'saur'), ('rejang', 'rjng'), ('lycian', 'lyci'), ('carian', 'cari'),
    ('lydian', 'lydi'), ('cham',), ('taitham', 'lana'), ('taiviet', 'tavt'),
    ('avestan', 'avst'), ('egyptianhieroglyphs', 'egyp'), ('samaritan', 'samr'),
    ('lisu',), ('bamum', 'bamu'), ('meeteimayek', 'mtei'), ('imperialaramaic', 'armi'),
    ('oldsoutharabian', 'sarb'), ('inscriptionalparthian', 'prti'),
    ('inscriptionalpahlavi', 'phli'), ('oldturkic', 'orkh'), ('batak', 'batk'),
    ('brahmi', 'brah'), ('meroiticcursive', 'merc'), ('meroitichieroglyphs', 'mero'),
    ('miao', 'plrd'), ('sorasompeng', 'sora'), ('caucasianalbanian', 'aghb'),
    ('bassavah', 'bass'), ('elbasan', 'elba'), ('pahawhhmong', 'hmng'),
    ('mendekikakui', 'mend'), ('mroo', 'mro'), ('oldnortharabian', 'narb'),
    ('nabataean', 'nbat'), ('palmyrene', 'palm'), ('paucinhau', 'pauc'),
    ('siddham', 'sidd'), ('warangciti', 'wara'), ('ahom',),
    ('anatolianhieroglyphs', 'hluw'), ('hatran', 'hatr'), ('oldhungarian', 'hung'),
    ('signwriting', 'sgnw'), ('bhaiksuki', 'bhks'), ('marchen', 'marc'), ('newa',),
    ('osage', 'osge'), ('tangut', 'tang'), ('nushu', 'nshu'), ('soyombo', 'soyo'),
    ('zanabazarsquare', 'zanb'), ('makasar', 'maka'), ('medefaidrin', 'medf'),
    ('oldsogdian', 'sogo'), ('elymaic', 'elym'), ('nyiakengpuachuehmong', 'hmnp'),
    ('wancho', 'wcho'), ('chorasmian', 'chrs'), ('divesakuru', 'diak'),
    ('khitansmallscript', 'kits'), ('tangsa', 'tnsa'), ('toto',), ('vithkuqi', 'vith'),
    ('kawi',), ('nagmundari', 'nagm'),
]
SCRIPT_EXT_LIMIT = 68
SCRIPT_UNKNOWN = 68

CATEGORIES = ('Cc Cf Cn Co Cs Ll Lm Lo Lt Lu Mc Me Mn Nd Nl No Pc Pd Pe Pf Pi Po Ps '
              'Sc Sk Sm So Zl Zp Zs').split()
GROUPS = 'CLMNPSZ'

GRAPHEME_BREAKS = ['CR', 'LF', 'Control', 'Extend', 'Prepend', 'SpacingMark', 'L', 'V', 'T',
                   'LV', 'LVT', 'Regional_Indicator', 'Other', 'ZWJ', 'Extended_Pictographic']

BIDI_CLASSES = ('AL AN B BN CS EN ES ET FSI L LRE LRI LRO NSM ON PDF PDI R RLE RLI RLO S '
                'WS').split()
# Long value names used by the @missing lines of DerivedBidiClass.txt.
BIDI_LONG = {
    'Arabic_Letter': 'AL', 'Arabic_Number': 'AN', 'Paragraph_Separator': 'B',
    'Boundary_Neutral': 'BN', 'Common_Separator': 'CS', 'European_Number': 'EN',
    'European_Separator': 'ES', 'European_Terminator': 'ET', 'First_Strong_Isolate': 'FSI',
    'Left_To_Right': 'L', 'Left_To_Right_Embedding': 'LRE', 'Left_To_Right_Isolate': 'LRI',
    'Left_To_Right_Override': 'LRO', 'Nonspacing_Mark': 'NSM', 'Other_Neutral': 'ON',
    'Pop_Directional_Format': 'PDF', 'Pop_Directional_Isolate': 'PDI', 'Right_To_Left': 'R',
    'Right_To_Left_Embedding': 'RLE', 'Right_To_Left_Isolate': 'RLI',
    'Right_To_Left_Override': 'RLO', 'Segment_Separator': 'S', 'White_Space': 'WS',
}

# Boolean properties in their fixed order, with their names (long name
# first). 0 (ASCII) is not in any data file.
BOOL_PROPS = [
    ('ascii',), ('asciihexdigit', 'ahex'), ('alphabetic', 'alpha'), ('bidicontrol', 'bidic'),
    ('bidimirrored', 'bidim'), ('caseignorable', 'ci'), ('cased',),
    ('changeswhencasefolded', 'cwcf'), ('changeswhencasemapped', 'cwcm'),
    ('changeswhenlowercased', 'cwl'), ('changeswhentitlecased', 'cwt'),
    ('changeswhenuppercased', 'cwu'), ('dash',), ('defaultignorablecodepoint', 'di'),
    ('deprecated', 'dep'), ('diacritic', 'dia'), ('emoji',), ('emojicomponent', 'ecomp'),
    ('emojimodifier', 'emod'), ('emojimodifierbase', 'ebase'), ('emojipresentation', 'epres'),
    ('extendedpictographic', 'extpict'), ('extender', 'ext'), ('graphemebase', 'grbase'),
    ('graphemeextend', 'grext'), ('graphemelink', 'grlink'), ('hexdigit', 'hex'),
    ('idsbinaryoperator', 'idsb'), ('idstrinaryoperator', 'idst'), ('idcontinue', 'idc'),
    ('idstart', 'ids'), ('ideographic', 'ideo'), ('joincontrol', 'joinc'),
    ('logicalorderexception', 'loe'), ('lowercase', 'lower'), ('math',),
    ('noncharactercodepoint', 'nchar'), ('patternsyntax', 'patsyn'),
    ('patternwhitespace', 'patws'), ('prependedconcatenationmark', 'pcm'),
    ('quotationmark', 'qmark'), ('radical',), ('regionalindicator', 'ri'),
    ('sentenceterminal', 'sterm'), ('softdotted', 'sd'), ('terminalpunctuation', 'term'),
    ('unifiedideograph', 'uideo'), ('uppercase', 'upper'), ('variationselector', 'vs'),
    ('whitespace', 'wspace', 'space'), ('xidcontinue', 'xidc'), ('xidstart', 'xids'),
]
BOOL_FILES = ['PropList.txt', 'DerivedCoreProperties.txt',
              os.path.join('extracted', 'DerivedBinaryProperties.txt'),
              os.path.join('emoji', 'emoji-data.txt')]

# Property types (see PROP_* in ucd.h).
PROP_ANY, PROP_CASED_LETTER, PROP_GROUP, PROP_CATEGORY, PROP_SCRIPT, PROP_SCRIPT_EXT = range(6)
PROP_ALNUM, PROP_SPACE, PROP_POSIX_SPACE, PROP_WORD = 6, 7, 8, 9
PROP_UCN, PROP_BIDI_CLASS, PROP_BOOLEAN = 11, 12, 13


def normalize(name):
    return name.lower().replace('_', '').replace('-', '').replace(' ', '')


def fail(message):
    sys.stderr.write('ucd_generate: %s\n' % message)
    sys.exit(1)


def read_lines(path):
    try:
        with open(path, encoding='utf-8') as f:
            return f.read().splitlines()
    except OSError as e:
        fail('cannot read %s: %s' % (path, e.strerror))


def parse_range(text):
    text = text.strip()
    if '..' in text:
        lo, hi = text.split('..')
        return int(lo, 16), int(hi, 16)
    v = int(text, 16)
    return v, v


def property_lines(path, missing=False):
    """Yields (first, last, fields) for each data line of a UCD property file;
    with missing=True the '# @missing:' default lines are yielded too, in file
    order, so that applying everything in order gives the final values."""
    for line in read_lines(path):
        if line.startswith('# @missing:'):
            if missing:
                body = line[len('# @missing:'):]
                parts = [p.strip() for p in body.split(';')]
                lo, hi = parse_range(parts[0])
                yield lo, hi, parts[1:]
            continue
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        parts = [p.strip() for p in line.split(';')]
        lo, hi = parse_range(parts[0])
        yield lo, hi, parts[1:]


class Database:
    def __init__(self, root):
        self.root = root
        self.script = [SCRIPT_UNKNOWN] * MAX_CP
        self.category = [CATEGORIES.index('Cn')] * MAX_CP
        self.grapheme = [GRAPHEME_BREAKS.index('Other')] * MAX_CP
        self.bidi = [0] * MAX_CP
        self.scx = [None] * MAX_CP          # frozenset of script numbers
        self.bools = [0] * MAX_CP           # bit mask of Boolean properties
        self.fold = {}                      # simple case folding, C and S
        self.digit_value = {}

    def path(self, *names):
        return os.path.join(self.root, *names)

    def load(self):
        self.load_unicode_data()
        self.load_scripts()
        self.load_script_extensions()
        self.load_grapheme_breaks()
        self.load_bidi()
        self.load_bools()
        self.load_case_folding()

    def load_unicode_data(self):
        first = None
        for line in read_lines(self.path('UnicodeData.txt')):
            if not line:
                continue
            fields = line.split(';')
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            if cat not in CATEGORIES:
                fail('unknown category %s at %04X' % (cat, cp))
            if name.endswith(', First>'):
                first = cp
                continue
            lo = cp
            if name.endswith(', Last>'):
                if first is None:
                    fail('range end without start at %04X' % cp)
                lo, first = first, None
            for c in range(lo, cp + 1):
                self.category[c] = CATEGORIES.index(cat)
            if cat == 'Nd':
                self.digit_value[cp] = int(fields[6])

    def script_numbers(self):
        numbers = {}
        for i, names in enumerate(SCRIPTS):
            for n in names:
                numbers[n] = i
        return numbers

    def load_scripts(self):
        numbers = self.script_numbers()
        for lo, hi, fields in property_lines(self.path('Scripts.txt')):
            key = normalize(fields[0])
            if key not in numbers:
                fail('unknown script %s' % fields[0])
            for c in range(lo, hi + 1):
                self.script[c] = numbers[key]

    def load_script_extensions(self):
        numbers = self.script_numbers()
        for lo, hi, fields in property_lines(self.path('ScriptExtensions.txt')):
            members = set()
            for code in fields[0].split():
                key = normalize(code)
                if key not in numbers:
                    fail('unknown script %s in ScriptExtensions.txt' % code)
                n = numbers[key]
                if n >= SCRIPT_EXT_LIMIT:
                    fail('script %s in an extension set is not numbered below %d'
                         % (code, SCRIPT_EXT_LIMIT))
                members.add(n)
            for c in range(lo, hi + 1):
                self.scx[c] = frozenset(members)

    def load_grapheme_breaks(self):
        listed = [False] * MAX_CP
        for lo, hi, fields in property_lines(self.path('auxiliary', 'GraphemeBreakProperty.txt')):
            if fields[0] not in GRAPHEME_BREAKS:
                fail('unknown grapheme break value %s' % fields[0])
            for c in range(lo, hi + 1):
                self.grapheme[c] = GRAPHEME_BREAKS.index(fields[0])
                listed[c] = True
        pict = GRAPHEME_BREAKS.index('Extended_Pictographic')
        for lo, hi, fields in property_lines(self.path('emoji', 'emoji-data.txt')):
            if fields[0] != 'Extended_Pictographic':
                continue
            for c in range(lo, hi + 1):
                if not listed[c]:
                    self.grapheme[c] = pict

    def load_bidi(self):
        for lo, hi, fields in property_lines(self.path('extracted', 'DerivedBidiClass.txt'),
                                             missing=True):
            value = BIDI_LONG.get(fields[0], fields[0])
            if value not in BIDI_CLASSES:
                fail('unknown bidi class %s' % fields[0])
            n = BIDI_CLASSES.index(value)
            for c in range(lo, hi + 1):
                self.bidi[c] = n

    def load_bools(self):
        numbers = {names[0]: i for i, names in enumerate(BOOL_PROPS)}
        for c in range(0x80):
            self.bools[c] |= 1
        seen = set()
        for name in BOOL_FILES:
            for lo, hi, fields in property_lines(self.path(name)):
                key = normalize(fields[0])
                if key not in numbers or len(fields) > 1:
                    continue
                seen.add(key)
                bit = 1 << numbers[key]
                for c in range(lo, hi + 1):
                    self.bools[c] |= bit
        missing = [names[0] for names in BOOL_PROPS[1:] if names[0] not in seen]
        if missing:
            fail('Boolean properties not found in the data files: %s' % ', '.join(missing))

    def load_case_folding(self):
        for lo, hi, fields in property_lines(self.path('CaseFolding.txt')):
            if fields[0] in ('C', 'S'):
                self.fold[lo] = int(fields[1], 16)


def caseless_sets(fold):
    """The groups of three or more code points equal under simple case
    folding, each sorted, in the order in which a scan of the folding pairs
    by ascending code point first sees them reach three members."""
    members = {}
    order = []
    for c in sorted(fold):
        target = fold[c]
        group = members.setdefault(target, {target})
        group.add(c)
        if len(group) == 3:
            order.append(target)
    return [sorted(members[t]) for t in order]


def case_partner_deltas(fold):
    delta = {}
    lowest_source = {}
    for c in sorted(fold):
        lowest_source.setdefault(fold[c], c)
    for c, f in fold.items():
        delta[c] = f - c
    for target, source in lowest_source.items():
        if target not in fold:
            delta[target] = source - target
    # These two fold to ASCII letters; their equivalence is carried by their
    # caseless sets alone, so that the partner of an ASCII letter stays ASCII.
    delta[0x017F] = 0
    delta[0x212A] = 0
    return delta


def digit_run_ends(db):
    ends = []
    for c in sorted(db.digit_value):
        if db.digit_value[c] != 9:
            continue
        if all(db.digit_value.get(c - 9 + k) == k for k in range(10)):
            ends.append(c)
        else:
            fail('decimal digit 9 at %04X does not end a run of ten' % c)
    return ends


def property_names():
    entries = [('any', PROP_ANY, 0), ('l&', PROP_CASED_LETTER, 0), ('lc', PROP_CASED_LETTER, 0)]
    for i, g in enumerate(GROUPS):
        entries.append((g.lower(), PROP_GROUP, i))
    for i, cat in enumerate(CATEGORIES):
        entries.append((cat.lower(), PROP_CATEGORY, i))
    for i, names in enumerate(SCRIPTS):
        for n in names:
            entries.append((n, PROP_SCRIPT_EXT if i < SCRIPT_EXT_LIMIT else PROP_SCRIPT, i))
    entries += [('xan', PROP_ALNUM, 0), ('xsp', PROP_SPACE, 0), ('xps', PROP_POSIX_SPACE, 0),
                ('xwd', PROP_WORD, 0), ('xuc', PROP_UCN, 0)]
    for i, b in enumerate(BIDI_CLASSES):
        entries.append(('bidi' + b.lower(), PROP_BIDI_CLASS, i))
    for i, names in enumerate(BOOL_PROPS):
        for n in names:
            entries.append((n, PROP_BOOLEAN, i))
    entries.sort(key=lambda e: e[0].encode('ascii'))
    for a, b in zip(entries, entries[1:]):
        if a[0] == b[0]:
            fail('duplicate property name %s' % a[0])
    return entries


class Tables:
    def __init__(self, db):
        self.caseless = caseless_sets(db.fold)
        deltas = case_partner_deltas(db.fold)

        self.caseless_words = [0xFFFFFFFF]
        caseless_index = {}
        for s in self.caseless:
            index = len(self.caseless_words)
            if index > 255:
                fail('caseless set index %d does not fit in 8 bits' % index)
            for c in s:
                caseless_index[c] = index
            self.caseless_words += s + [0xFFFFFFFF]

        self.scx_sets = [frozenset()]
        scx_index = {frozenset(): 0}
        self.bool_sets = [0]
        bool_index = {0: 0}
        record_index = {}
        self.records = []
        numbers = []
        for c in range(MAX_CP):
            scx = db.scx[c] or frozenset()
            if scx not in scx_index:
                scx_index[scx] = len(self.scx_sets)
                self.scx_sets.append(scx)
            bools = db.bools[c]
            if bools not in bool_index:
                bool_index[bools] = len(self.bool_sets)
                self.bool_sets.append(bools)
            scx_word = scx_index[scx] * 3
            bool_word = bool_index[bools] * 2
            if scx_word > 0x3FF or bool_word > 0xFFF:
                fail('set index overflows its record field')
            record = (db.script[c], db.category[c], db.grapheme[c], caseless_index.get(c, 0),
                      deltas.get(c, 0), scx_word | (db.bidi[c] << 11), bool_word)
            n = record_index.get(record)
            if n is None:
                n = record_index[record] = len(self.records)
                self.records.append(record)
            numbers.append(n)
        if len(self.records) > 0x10000:
            fail('too many distinct records for 16-bit record numbers')

        self.blocks = []
        block_index = {}
        self.block_index = []
        for b in range(MAX_CP // BLOCK_SIZE):
            block = tuple(numbers[b * BLOCK_SIZE:(b + 1) * BLOCK_SIZE])
            n = block_index.get(block)
            if n is None:
                n = block_index[block] = len(self.blocks)
                self.blocks.append(block)
            self.block_index.append(n)

        self.digit_run_ends = digit_run_ends(db)
        self.names = property_names()
        self.pool_size = sum(len(n) + 1 for n, _, _ in self.names)
        if self.pool_size > 0xFFFF:
            fail('property name pool too large for 16-bit offsets')


HEADER_COMMENT = ('// SPDX-License-Identifier: BSD-3-Clause\n'
                  '// Generated by tools/ucd_generate.py from the Unicode 15.0.0 data files.\n'
                  '// Do not edit: run the ucd_tables target to regenerate.\n')


def number_lines(values, fmt=str, width=100, indent='    '):
    """Formats values as comma-separated lines of at most `width` columns."""
    lines = []
    line = indent
    for v in values:
        item = fmt(v) + ','
        if len(line) + len(item) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += item + ' '
    if line.strip():
        lines.append(line.rstrip())
    return '\n'.join(lines) + '\n'


def write_header(t):
    return HEADER_COMMENT + '''// Sizes of the generated Unicode tables declared in ucd.h.
#ifndef TAVIX_CHARS_UCD_DATA_H
#define TAVIX_CHARS_UCD_DATA_H

namespace tavix {

inline constexpr unsigned UCD_RECORD_COUNT = %d;
inline constexpr unsigned UCD_BLOCK_COUNT = %d;
inline constexpr unsigned UCD_CASELESS_TABLE_SIZE = %d;
inline constexpr unsigned UCD_SCRIPT_EXT_SET_COUNT = %d;
inline constexpr unsigned UCD_BOOL_PROP_SET_COUNT = %d;
inline constexpr unsigned UCD_DIGIT_RUN_COUNT = %d;
inline constexpr unsigned UCD_PROPERTY_NAME_COUNT = %d;
inline constexpr unsigned UCD_PROPERTY_NAME_POOL_SIZE = %d;

}  // namespace tavix

#endif  // TAVIX_CHARS_UCD_DATA_H
''' % (len(t.records), len(t.blocks), len(t.caseless_words), len(t.scx_sets), len(t.bool_sets),
       len(t.digit_run_ends), len(t.names), t.pool_size)


def hex32(v):
    return '0x%08X' % v


def write_source(t):
    out = [HEADER_COMMENT, '''// The Unicode property tables: distinct code point records, the two-stage
// block index, caseless sets, script-extension and Boolean-property bit
// sets, decimal digit runs and the sorted property-name table.
#include "chars/ucd.h"

namespace tavix {

''']
    out.append('// Fields: script, category, grapheme break, caseless set, case partner\n'
               '// delta, script-extension set | bidi class << 11, Boolean set.\n')
    out.append('const code_point_record props_records[UCD_RECORD_COUNT] = {\n')
    out.append(number_lines(t.records, lambda r: '{%d, %d, %d, %d, %d, %d, %d}' % r))
    out.append('};\n\n')
    out.append('const uint16_t props_block_index[UCD_BLOCK_INDEX_SIZE] = {\n')
    out.append(number_lines(t.block_index))
    out.append('};\n\n')
    out.append('const uint16_t props_block_table[UCD_BLOCK_COUNT * UCD_BLOCK_SIZE] = {\n')
    for i, block in enumerate(t.blocks):
        out.append('    // block %d\n' % i)
        out.append(number_lines(block))
    out.append('};\n\n')
    out.append('const uint32_t caseless_set_table[UCD_CASELESS_TABLE_SIZE] = {\n')
    out.append('    0xFFFFFFFF,\n')
    index = 1
    for s in t.caseless:
        out.append('    /* %3d */ %s\n' % (index, ' '.join(hex32(c) + ',' for c in s + [0xFFFFFFFF])))
        index += len(s) + 1
    out.append('};\n\n')
    out.append('const uint32_t script_ext_sets[UCD_SCRIPT_EXT_SET_COUNT * SCRIPT_EXT_SET_WORDS] = {\n')
    for i, s in enumerate(t.scx_sets):
        words = [0, 0, 0]
        for n in s:
            words[n // 32] |= 1 << (n % 32)
        out.append('    /* %3d */ %s\n' % (i * 3, ' '.join(hex32(w) + ',' for w in words)))
    out.append('};\n\n')
    out.append('const uint32_t bool_prop_sets[UCD_BOOL_PROP_SET_COUNT * BOOL_PROP_SET_WORDS] = {\n')
    for i, s in enumerate(t.bool_sets):
        out.append('    /* %3d */ %s, %s,\n' % (i * 2, hex32(s & 0xFFFFFFFF), hex32(s >> 32)))
    out.append('};\n\n')
    out.append('const uint32_t digit_run_ends[1 + UCD_DIGIT_RUN_COUNT] = {\n')
    out.append('    %d,\n' % len(t.digit_run_ends))
    out.append(number_lines(t.digit_run_ends, lambda c: '0x%04X' % c))
    out.append('};\n\n')
    out.append('const property_name_entry property_name_table[UCD_PROPERTY_NAME_COUNT] = {\n')
    offset = 0
    for name, ptype, value in t.names:
        out.append('    {%d, %d, %d},  // %s\n' % (offset, ptype, value, name))
        offset += len(name) + 1
    out.append('};\n\n')
    out.append('const char property_name_pool[UCD_PROPERTY_NAME_POOL_SIZE] =\n')
    line = '    "'
    for name, _, _ in t.names:
        item = name + '\\0'
        if len(line) + len(item) > 96:
            out.append(line + '"\n')
            line = '    "'
        line += item
    # The array's own terminating NUL ends the last name.
    out.append(line[:-2] + '";\n\n')
    out.append('}  // namespace tavix\n')
    return ''.join(out)


SIZE_SUFFIXES = ('COUNT', 'LIMIT', 'SHIFT', 'WORDS', 'MASK')


def check_header_numbering():
    """The persistent numbers are spelled twice: in the lists above and as
    constants in src/chars/ucd.h. Refuse to generate if the two disagree."""
    import re
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src', 'chars', 'ucd.h')
    families = {
        'SCRIPT': [set(names) for names in SCRIPTS],
        'CAT': [{normalize(c)} for c in CATEGORIES],
        'BIDI': [{normalize(b)} for b in BIDI_CLASSES],
        'BPROP': [set(names) for names in BOOL_PROPS],
        'GB': [{normalize(g)} for g in GRAPHEME_BREAKS],
    }
    seen = {family: 0 for family in families}
    pattern = re.compile(r'inline constexpr unsigned (SCRIPT|CAT|BIDI|BPROP|GB)_([A-Z0-9_]+) = (\d+);')
    for line in read_lines(header):
        m = pattern.match(line)
        # Sizes, limits, shifts and masks share the prefixes but are not numbers
        # of values.
        if not m or m.group(2).endswith(SIZE_SUFFIXES) or m.group(2).startswith('GROUP_'):
            continue
        family, name, number = m.group(1), normalize(m.group(2)), int(m.group(3))
        names = families[family]
        if number >= len(names) or name not in names[number]:
            fail('%s_%s = %d in ucd.h does not match the generator\'s numbering'
                 % (family, m.group(2), number))
        seen[family] += 1
    for family, names in families.items():
        if seen[family] != len(names):
            fail('ucd.h defines %d %s_ constants, the generator %d'
                 % (seen[family], family, len(names)))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: ucd_generate.py UCD_DIR OUTPUT_DIR\n')
        return 2
    check_header_numbering()
    db = Database(argv[1])
    db.load()
    tables = Tables(db)
    os.makedirs(argv[2], exist_ok=True)
    for name, text in (('ucd_data.h', write_header(tables)),
                       ('ucd_data.cpp', write_source(tables))):
        path = os.path.join(argv[2], name)
        with open(path, 'w', encoding='ascii', newline='\n') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
