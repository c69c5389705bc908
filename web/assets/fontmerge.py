"""Join subsets of one variable font back into one font.

The font packages ship each script as its own subset of the same variable font, with the
glyph names kept. Some of our faces cover what the packages split in two (Cyrillic and its
extension, Greek and its polytonic extension), so we put the pieces back together: glyphs
are matched by name, variation data is carried over per glyph, the variation stores are
joined, and the layout lookups of every piece are kept side by side. fontTools' own merger
cannot do this: it has no rule for the variation tables and drops them.

Every step checks that the pieces really come from one font (shared tables identical,
shared glyphs identical); anything this module cannot join soundly raises MergeError.
"""
import copy

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.ttLib.tables import otTables as ot
from fontTools.otlLib.builder import buildPairPosGlyphs
from fontTools.varLib.varStore import OnlineVarStoreBuilder

# Tables that carry no per-glyph data: they must be the same in every piece.
SHARED_TABLES = ('fvar', 'avar', 'STAT', 'MVAR', 'gasp', 'prep', 'fpgm', 'cvt ')


class MergeError(Exception):
    pass


def merge_subsets(pieces):
    """Answers one new TTFont holding every glyph, mapping and lookup of `pieces`."""
    for p in pieces:
        _load_all(p)
    base = copy.deepcopy(pieces[0])
    others = pieces[1:]
    _check_shared(base, others)
    new_glyphs = _merge_glyphs(base, others)
    _merge_cmap(base, others)
    _merge_hvar(base, pieces)
    offsets = _merge_gdef(base, pieces)
    for tag in ('GSUB', 'GPOS'):
        _merge_layout(base, pieces, tag, offsets)
    base['OS/2'].recalcUnicodeRanges(base)
    return base, new_glyphs


def _load_all(font):
    # Tables read later would turn glyph ids into names with the new order: read all now.
    for tag in font.keys():
        font[tag]
    glyf, gvar = font['glyf'], font['gvar']
    for name in font.getGlyphOrder():
        glyf[name]
        gvar.variations.get(name)


def _check_shared(base, others):
    if any(o['head'].unitsPerEm != base['head'].unitsPerEm for o in others):
        raise MergeError('pieces differ in units per em')
    for tag in SHARED_TABLES:
        for o in others:
            if (tag in base) != (tag in o):
                raise MergeError('table %s is only in some pieces' % tag)
            if tag in base and base[tag].compile(base) != o[tag].compile(o):
                raise MergeError('table %s differs between pieces' % tag)
    extra = {t for o in others for t in o.keys()} - set(base.keys())
    if extra:
        raise MergeError('tables only in later pieces: %s' % sorted(extra))


def _outline(font, name):
    pen = DecomposingRecordingPen(font.getGlyphSet())
    font.getGlyphSet()[name].draw(pen)
    return pen.value


def _glyph_order(pieces):
    """One order that keeps every piece's own order.

    Coverage tables list glyphs by glyph id and must stay sorted, so a glyph may not move
    past another glyph of the same piece. The pieces were cut from one font keeping its
    order, so such an order exists; it is found by sorting the "comes before" pairs of
    every piece (ties go to the earlier piece, so the first piece keeps its ids)."""
    after = {}
    need = {}
    rank = {}
    for p_i, p in enumerate(pieces):
        order = p.getGlyphOrder()
        for i, name in enumerate(order):
            rank.setdefault(name, (p_i, i))
            need.setdefault(name, 0)
            after.setdefault(name, set())
        for a, b in zip(order, order[1:]):
            if b not in after[a]:
                after[a].add(b)
                need[b] += 1
    ready = sorted((rank[n], n) for n, c in need.items() if c == 0)
    out = []
    while ready:
        ready.sort()
        _, name = ready.pop(0)
        out.append(name)
        for b in after[name]:
            need[b] -= 1
            if need[b] == 0:
                ready.append((rank[b], b))
    if len(out) != len(need):
        raise MergeError('the pieces order their glyphs differently')
    return out


def _merge_glyphs(base, others):
    order = _glyph_order([base] + others)
    known = set(base.getGlyphOrder())
    glyf, gvar, hmtx = base['glyf'], base['gvar'], base['hmtx']
    added = []
    for o in others:
        for name in o.getGlyphOrder():
            if name in known:
                same = (_outline(base, name) == _outline(o, name)
                        and hmtx[name] == o['hmtx'][name]
                        and gvar.variations.get(name, []) == o['gvar'].variations.get(name, []))
                if not same:
                    raise MergeError('glyph %s differs between pieces' % name)
                continue
            known.add(name)
            added.append(name)
            glyf.glyphs[name] = o['glyf'][name]
            hmtx.metrics[name] = o['hmtx'][name]
            gvar.variations[name] = o['gvar'].variations.get(name, [])
    base.setGlyphOrder(order)
    glyf.glyphOrder = order
    return added


def _merge_cmap(base, others):
    merged = dict(base.getBestCmap())
    for o in others:
        for cp, name in o.getBestCmap().items():
            if merged.setdefault(cp, name) != name:
                raise MergeError('U+%04X maps to different glyphs' % cp)
    for st in base['cmap'].tables:
        if st.isUnicode():
            st.cmap = {cp: n for cp, n in merged.items() if st.format != 4 or cp <= 0xFFFF}


class _StoreJoiner:
    """Copies rows of several variation stores into one, answering the new indices."""

    def __init__(self, fvar):
        self.axes = fvar.axes
        self.builder = OnlineVarStoreBuilder([a.axisTag for a in fvar.axes])

    def copy_row(self, store, var_idx):
        outer, inner = var_idx >> 16, var_idx & 0xFFFF
        if outer == 0xFFFF:  # "no variation" stays what it is
            return var_idx
        data = store.VarData[outer]
        regions = store.VarRegionList.Region
        self.builder.setSupports([regions[i].get_support(self.axes) for i in data.VarRegionIndex])
        return self.builder.storeDeltas(data.Item[inner], round=lambda d: d)

    def finish(self):
        return self.builder.finish()


def _merge_hvar(base, pieces):
    joiner = _StoreJoiner(base['fvar'])
    mapping = {}
    for p in pieces:
        h = p['HVAR'].table
        if h.LsbMap or h.RsbMap:
            raise MergeError('side-bearing variation maps are not handled')
        for gid, name in enumerate(p.getGlyphOrder()):
            old = h.AdvWidthMap.mapping[name] if h.AdvWidthMap else gid
            new = joiner.copy_row(h.VarStore, old)
            if mapping.setdefault(name, new) != new and _row(joiner, mapping[name]) != _row(joiner, new):
                raise MergeError('advance variation of %s differs between pieces' % name)
    h = base['HVAR'].table
    h.VarStore = joiner.finish()
    h.AdvWidthMap = ot.VarIdxMap()
    h.AdvWidthMap.mapping = mapping


def _row(joiner, var_idx):
    store = joiner.builder._store
    data = store.VarData[var_idx >> 16]
    regions = [store.VarRegionList.Region[i].get_support(joiner.axes) for i in data.VarRegionIndex]
    return sorted(zip((sorted(r.items()) for r in regions), data.Item[var_idx & 0xFFFF]))


def _merge_classdef(target, sources, what):
    merged = {}
    for src in sources:
        for name, cls in (src.classDefs if src else {}).items():
            if merged.setdefault(name, cls) != cls:
                raise MergeError('%s class of %s differs between pieces' % (what, name))
    target.classDefs = merged


def _merge_gdef(base, pieces):
    """Joins GDEF; answers, per piece, where its mark filtering sets now start."""
    gdefs = [p['GDEF'].table for p in pieces]
    g = base['GDEF'].table
    for d in gdefs:
        if d.AttachList or d.LigCaretList:
            raise MergeError('attachment points and ligature carets are not handled')
    _merge_classdef(g.GlyphClassDef, [d.GlyphClassDef for d in gdefs], 'glyph')
    if any(d.MarkAttachClassDef for d in gdefs):
        if not g.MarkAttachClassDef:
            g.MarkAttachClassDef = ot.MarkAttachClassDef()
        _merge_classdef(g.MarkAttachClassDef, [d.MarkAttachClassDef for d in gdefs], 'mark attachment')

    set_offsets, coverages = [], []
    for d in gdefs:
        set_offsets.append(len(coverages))
        if d.MarkGlyphSetsDef:
            coverages.extend(copy.deepcopy(d.MarkGlyphSetsDef.Coverage))
    if coverages:
        if not g.MarkGlyphSetsDef:
            g.MarkGlyphSetsDef = ot.MarkGlyphSetsDef()
            g.MarkGlyphSetsDef.MarkSetTableFormat = 1
        g.MarkGlyphSetsDef.Coverage = coverages
        g.MarkGlyphSetsDef.MarkSetCount = len(coverages)

    # One variation store for the positioning deltas of every piece: the pieces' GPOS
    # tables are copied and their device tables pointed at the joined store.
    joiner = _StoreJoiner(base['fvar'])
    gposes = []
    for p, d in zip(pieces, gdefs):
        gpos = copy.deepcopy(p['GPOS'].table)
        if d.VarStore:
            used = set()
            gpos.collect_device_varidxes(used)
            remap = {i: joiner.copy_row(d.VarStore, i) for i in used}
            gpos.remap_device_varidxes(remap)
        gposes.append(gpos)
    g.VarStore = joiner.finish()
    return {'sets': set_offsets, 'GPOS': gposes}


def _walk(obj, visit):
    """Calls visit on every otData object under obj (lookups, subtables, records)."""
    if isinstance(obj, list):
        for x in obj:
            _walk(x, visit)
    elif hasattr(obj, 'getConverters'):
        visit(obj)
        for conv in obj.getConverters():
            _walk(getattr(obj, conv.name, None), visit)


def _shift_lookup_records(lookup, offset):
    def visit(o):
        if isinstance(o, (ot.SubstLookupRecord, ot.PosLookupRecord)):
            o.LookupListIndex += offset
    _walk(lookup, visit)


def _pair_subtables(lookup):
    for st in lookup.SubTable:
        inner = st.ExtSubTable if lookup.LookupType == 9 else st
        if inner.LookupType == 2:
            yield inner


def _pair_value(subtables, first, second, classes_of):
    """What one pair lookup does to (first, second): the first subtable that covers the
    first glyph and, for glyph pairs, lists the second one, decides."""
    for st in subtables:
        if first not in st.Coverage.glyphs:
            continue
        if st.Format == 1:
            ps = st.PairSet[st.Coverage.glyphs.index(first)]
            for rec in ps.PairValueRecord:
                if rec.SecondGlyph == second:
                    return rec.Value1, getattr(rec, 'Value2', None)
            continue
        c1 = classes_of(st.ClassDef1, first)
        c2 = classes_of(st.ClassDef2, second)
        rec = st.Class1Record[c1].Class2Record[c2]
        return getattr(rec, 'Value1', None), getattr(rec, 'Value2', None)
    return None


def _drop_known_pairs(lookup, earlier_sets, glyph_map):
    """Keeps a later piece's kerning from applying a second time to pairs an earlier
    piece already kerns (both glyphs in one earlier piece): pair adjustments add up.

    The piece's rows for first glyphs that an earlier piece also has are written out
    pair by pair, without the known pairs, into a subtable of their own; the old
    subtables stop covering those first glyphs."""
    subtables = list(_pair_subtables(lookup))
    if not subtables:
        return
    in_earlier = set().union(*earlier_sets)
    firsts = sorted({g for st in subtables for g in st.Coverage.glyphs if g in in_earlier})
    if not firsts:
        return
    seconds = set()
    for st in subtables:
        if st.Format == 1:
            seconds.update(r.SecondGlyph for ps in st.PairSet for r in ps.PairValueRecord)
        else:
            seconds.update(st.ClassDef2.classDefs)
            if any(any(_nonzero(r) for r in c1.Class2Record[:1]) for c1 in st.Class1Record):
                raise MergeError('kerning against class 0 is not handled')

    def class_of(cd, g):
        return cd.classDefs.get(g, 0) if cd else 0

    pairs = {}
    for x in firsts:
        for y in sorted(seconds):
            if any(x in s and y in s for s in earlier_sets):
                continue
            v = _pair_value(subtables, x, y, class_of)
            if v and (_nonzero_value(v[0]) or _nonzero_value(v[1])):
                pairs[(x, y)] = v
    for st in subtables:
        glyphs = st.Coverage.glyphs
        for x in firsts:
            if x in glyphs:
                i = glyphs.index(x)
                del glyphs[i]
                if st.Format == 1:
                    del st.PairSet[i]
                    st.PairSetCount = len(st.PairSet)
    if not pairs:
        return
    new = buildPairPosGlyphs(pairs, glyph_map)
    if lookup.LookupType == 9:
        wrapped = []
        for st in new:
            ext = ot.ExtensionPos()
            ext.Format = 1
            ext.ExtensionLookupType = 2
            ext.ExtSubTable = st
            wrapped.append(ext)
        new = wrapped
    lookup.SubTable[:0] = new
    lookup.SubTableCount = len(lookup.SubTable)


def _nonzero_value(v):
    if v is None:
        return False
    return any(getattr(v, name) for name in v.__dict__)


def _nonzero(rec):
    return _nonzero_value(getattr(rec, 'Value1', None)) or _nonzero_value(getattr(rec, 'Value2', None))


def _lang_features(table):
    """{script: {lang or None: [feature index]}} of one GSUB or GPOS table."""
    out = {}
    for sr in table.ScriptList.ScriptRecord:
        langs = out.setdefault(sr.ScriptTag, {})
        systems = [(None, sr.Script.DefaultLangSys)] + [(lr.LangSysTag, lr.LangSys) for lr in sr.Script.LangSysRecord]
        for lang, ls in systems:
            if ls is None:
                continue
            if ls.ReqFeatureIndex != 0xFFFF:
                raise MergeError('required features are not handled')
            langs[lang] = list(ls.FeatureIndex)
    return out


def _merge_layout(base, pieces, tag, offsets):
    tables = offsets['GPOS'] if tag == 'GPOS' else [copy.deepcopy(p[tag].table) for p in pieces]
    for t in tables:
        if getattr(t, 'FeatureVariations', None):
            raise MergeError('feature variations are not handled')
        if any(fr.Feature.FeatureParams for fr in t.FeatureList.FeatureRecord):
            raise MergeError('feature parameters are not handled')

    lookups, firsts = [], []
    glyph_sets = [set(p.getGlyphOrder()) for p in pieces]
    for i, t in enumerate(tables):
        firsts.append(len(lookups))
        for lk in t.LookupList.Lookup:
            if tag == 'GPOS' and i:
                _drop_known_pairs(lk, glyph_sets[:i], base.getReverseGlyphMap())
            _shift_lookup_records(lk, firsts[-1])
            if lk.LookupFlag & 0x10:
                lk.MarkFilteringSet += offsets['sets'][i]
            lookups.append(lk)

    # For each script and language, every piece adds the lookups it would have applied
    # there itself (its language's features, else its script's default, else DFLT's).
    per_piece = [_lang_features(t) for t in tables]
    scripts = sorted({s for pf in per_piece for s in pf})
    features, records = {}, []

    def feature_index(ftag, lookup_ids):
        key = (ftag, tuple(lookup_ids))
        if key not in features:
            fr = ot.FeatureRecord()
            fr.FeatureTag = ftag
            fr.Feature = ot.Feature()
            fr.Feature.FeatureParams = None
            fr.Feature.LookupListIndex = list(lookup_ids)
            fr.Feature.LookupCount = len(lookup_ids)
            features[key] = fr
            records.append(fr)
        return key

    script_records = []
    for s in scripts:
        langs = sorted({l for pf in per_piece for l in pf.get(s, {})}, key=lambda l: (l is not None, l or ''))
        chosen = {}
        for lang in langs:
            by_tag = {}
            for i, (pf, t) in enumerate(zip(per_piece, tables)):
                sysmap = pf.get(s) or pf.get('DFLT') or {}
                fids = sysmap.get(lang, sysmap.get(None, []))
                for fi in fids:
                    fr = t.FeatureList.FeatureRecord[fi]
                    ids = by_tag.setdefault(fr.FeatureTag, [])
                    ids.extend(firsts[i] + x for x in fr.Feature.LookupListIndex if firsts[i] + x not in ids)
            chosen[lang] = [feature_index(ft, sorted(ids)) for ft, ids in sorted(by_tag.items())]
        script_records.append((s, chosen))

    # Feature records must be sorted by tag; language systems then point at positions.
    records.sort(key=lambda fr: fr.FeatureTag)
    position = {(fr.FeatureTag, tuple(fr.Feature.LookupListIndex)): i for i, fr in enumerate(records)}

    def lang_sys(keys):
        ls = ot.LangSys()
        ls.LookupOrder = None
        ls.ReqFeatureIndex = 0xFFFF
        ls.FeatureIndex = sorted(position[k] for k in keys)
        ls.FeatureCount = len(ls.FeatureIndex)
        return ls

    out = base[tag].table
    out.Version = 0x00010000
    out.LookupList.Lookup = lookups
    out.LookupList.LookupCount = len(lookups)
    out.FeatureList.FeatureRecord = records
    out.FeatureList.FeatureCount = len(records)
    out.ScriptList.ScriptRecord = []
    for s, chosen in script_records:
        sr = ot.ScriptRecord()
        sr.ScriptTag = s
        sr.Script = ot.Script()
        sr.Script.DefaultLangSys = lang_sys(chosen[None]) if None in chosen else None
        sr.Script.LangSysRecord = []
        for lang in sorted(l for l in chosen if l is not None):
            lr = ot.LangSysRecord()
            lr.LangSysTag = lang
            lr.LangSys = lang_sys(chosen[lang])
            sr.Script.LangSysRecord.append(lr)
        sr.Script.LangSysCount = len(sr.Script.LangSysRecord)
        out.ScriptList.ScriptRecord.append(sr)
    out.ScriptList.ScriptCount = len(out.ScriptList.ScriptRecord)
