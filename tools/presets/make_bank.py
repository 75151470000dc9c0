#!/usr/bin/env python3
"""Generates src/presets/FactoryBank.inc, the 250 factory presets.

How the values come about:
  1. Every category has a sound of its own (its usual focus, threshold, ratio,
     attack, filters, hold and knee, a typical depth and release).
  2. Each preset's name moves that sound the way a mix engineer would read it:
     "Soft"/"Gentle" duck shallow and slow, "Tight"/"Snap"/"Punch" move fast,
     "Sub"/"Deep"/"Low" lower the focus, "Slam"/"Clamp"/"Hard" go deep with a
     high ratio, "Pump"/"Swell" release long, "Bounce" adds hold, and so on.
     A few presets carry hand-set intentions (OVERRIDES below).
  3. This gives every preset a wish for every field. A local search then picks,
     field by field, the values closest to those wishes for which the whole bank
     shows the required figures (value sets, counts, category modes and spans).
  4. The character (Clean / Opto / FET) is assigned per category by how well
     each name fits each character, under the required per-category counts.
The hand-set records in bank_data.FIXED are never changed.

Run:  python3 tools/presets/make_bank.py            (writes the .inc, checks it)
      python3 tools/presets/make_bank.py --check    (only checks the existing data)
"""

import math
import os
import random
import re
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bank_data import (AUTO_GAIN, CATEGORIES, CATEGORY_FIGURES, CHARACTER_TOTALS, FIELDS,  # noqa: E402
                       FIXED, HOLD_PRESETS, LOOKAHEAD, MIX_EXCEPTIONS, MODE_FIELDS,
                       STEREO_LINK_EXCEPTIONS, VALUE_SETS)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "src", "presets", "FactoryBank.inc")

# ---------------------------------------------------------------- intentions

# Typical release (ms) and depth position inside the category's depth span.
CATEGORY_FEEL = {
    "Essentials": (140, 0.4), "House": (150, 0.45), "Techno": (130, 0.45),
    "EDM / Big Room": (180, 0.45), "Trance": (150, 0.45), "Dubstep / Bass": (150, 0.45),
    "Trap / 808": (110, 0.45), "Hip-Hop / Boom Bap": (120, 0.45), "Drum & Bass": (90, 0.45),
    "Pop": (120, 0.45), "Rock / Indie": (110, 0.45), "RnB / Soul": (140, 0.45),
    "Funk / Disco": (120, 0.45), "Reggaeton / Latin": (110, 0.45),
    "Afrobeats / Dancehall": (115, 0.45), "Ambient / Downtempo": (280, 0.45),
    "Cinematic / Score": (240, 0.45), "Utility": (140, 0.3), "Extreme FX": (200, 0.5),
}

# word pattern -> effects. Multipliers: attack, release, ratio, focus, scHpf, scLpf.
# Offsets: depth position, threshold dB, knee dB, hold ms.
WORDS = [
    (r"gentle|soft|subtle|touch|minimum|transparen|air|loose|quiet|light|acoustic|ballad|orchestral|meditative",
     dict(dp=-0.3, ratio=0.8, thr=+2, knee=+2, attack=1.6, release=1.2, hold=-5)),
    (r"silk|smooth|velvet|breath",
     dict(dp=-0.15, ratio=0.85, knee=+1.5, attack=1.5, release=1.25, hold=-5)),
    (r"hard|slam|clamp|maximum|heavy|impact|knock|kill|blackout|mega|rage|throttle|schranz|industrial|tearout|brostep|encore|bashment|limiter",
     dict(dp=+0.35, ratio=1.4, thr=-2, knee=-1.5, attack=0.6)),
    (r"pump|swell|breathe|tidal|suck|wave|riser|lift",
     dict(dp=+0.3, release=1.5, attack=1.2)),
    (r"tight|snap|punch|click|tick|stab|chop|stutter|chatter|fast|precision|bite|jack|rattle",
     dict(attack=0.5, release=0.7, knee=-1)),
    (r"slow|space|wash|long|tail|wide|drone|dub|sway|pad|night|ambient|warm|return|finale|storm",
     dict(attack=1.3, release=1.35)),
    (r"glue|blend|round|feel|ride",
     dict(ratio=0.8, release=1.15, attack=1.3, knee=+1)),
    (r"bounce|bogle|trampoline|rubber|elastic|roller|rolling|roll|shuffle|swing|energy|dembow|rink",
     dict(release=0.9, hold=+8)),
    (r"gate|pulse",
     dict(hold=+12, release=0.9)),
    (r"sub|deep|low|808|boom|rumble|weight|foghorn|log drum|reese|wobble",
     dict(focus=0.82, lpf=0.85)),
    (r"deep|weight",
     dict(dp=+0.15, release=1.15)),
    (r"control|guard|tamer|fix|cleanup|safe|lock|manager|insurance|surgeon|surgical|mainstage",
     dict(dp=-0.1, attack=0.6, knee=-1, ratio=1.15)),
    (r"click|tick|percussive|kick|cowbell|pluck|amen",
     dict(lpf=1.3, hpf=1.2)),
    (r"rumble|vinyl|boomy|cleanup",
     dict(hpf=1.3)),
    (r"clean|radio|streaming|broadcast|podcast",
     dict(dp=-0.15, knee=+1)),
    (r"parallel",
     dict(dp=+0.2)),
]

# Hand-set intentions. Plain numbers are wishes; ("=", v) forces a value.
OVERRIDES = {
    "Gentle Start": dict(depth=("=", 4)),
    "Pop Subtle": dict(depth=3, focus=100),
    "Clean Starting Point": dict(depth=5),
    "Psy Full-On Tight": dict(release=90, focus=90, attack=0.5),
    "Brostep Slammer": dict(depth=16, attack=1),
    "Deep Duck": dict(depth=9, focus=80),
    "Wide Blend": dict(release=180, knee=8),
    "Club PA Safe": dict(release=120),
    "Sunset Terrace": dict(release=220, depth=5),
    "Peak-Time Pump": dict(depth=12, release=200),
    "Minimal Tick": dict(release=95),
    "Deep House Pocket": dict(focus=90),
    "Deep Sub Duck": dict(focus=75),
    "Minimal Click": dict(release=70),
    "Schranz Clamp": dict(depth=16, ratio=10, release=75),
    "Industrial Slam": dict(depth=14, ratio=8),
    "Dub Techno Space": dict(release=250),
    "Sidechain Everything": dict(focus=("=", 600), depth=18, scLpf=2000),
    "Mainstage Sub Control": dict(focus=90),
    "Encore Maximum": dict(depth=20, release=300),
    "Future Bass Swell": dict(release=260),
    "Electro Snap": dict(release=120),
    "Balearic Slow": dict(release=260),
    "Psy Sub Surgeon": dict(focus=80),
    "Ambient Bass Wash": dict(release=300, depth=4),
    "Colour Bass Clean": dict(depth=6),
    "Radio Edit Clean": dict(depth=8),
    "Riddim Stab Room": dict(release=80),
    "808 Long Tail": dict(release=200),
    "Maximum Knock": dict(depth=14),
    "Rattle Tamer": dict(release=60),
    "Head-Nod Deep": dict(focus=("=", 90)),
    "Perreo Deep": dict(focus=("=", 80)),
    "Sub Boom Manager": dict(focus=("=", 90)),
    "Full Throttle": dict(depth=16, release=55),
    "Amen Chop Safe": dict(release=60),
    "Liquid Smooth": dict(release=140),
    "Ballad Gentle": dict(depth=2.5, release=180),
    "Vocal-First Mix": dict(focus=140),
    "Retro 80s Gate": dict(hold=20),
    "Stadium Chorus": dict(focus=130),
    "Metal Precision": dict(release=80),
    "Arena Kick Space": dict(release=140),
    "Quiet Storm": dict(release=200),
    "Slow Jam Deep": dict(focus=("=", 80)),
    "Deep Dub Space": dict(focus=("=", 80)),
    "Trip-Hop Weight": dict(depth=("=", 8)),
    "Grunge Weight": dict(depth=("=", 8)),
    "Motown Feel": dict(depth=("=", 3)),
    "Modern RnB Sub": dict(focus=("=", 80)),
    "Bashment Heavy": dict(depth=("=", 9)),
    "Live Band Pocket": dict(depth=("=", 4)),
    "Talkbox Space": dict(release=170),
    "Slap Funk Tight": dict(release=90),
    "Tropical Pop Air": dict(focus=130),
    "Pad Duck Wide": dict(focus=("=", 250), release=400, scLpf=2000),
    "Slow Breath": dict(release=500),
    "Meditative Swell": dict(release=450),
    "Drone Low Tamer": dict(focus=("=", 80)),
    "Braam Clearance": dict(focus=180, release=350),
    "Trailer Hit Space": dict(focus=160, release=300),
    "Epic Finale": dict(depth=12),
    "Broadcast VO Bed": dict(focus=("=", 400), scLpf=2500, release=350, hold=("=", 30)),
    "Podcast Music Bed": dict(focus=("=", 300), scLpf=2500, release=300, hold=("=", 25)),
    "Hard Limiter Style": dict(depth=("=", 20), ratio=("=", 20), attack=("=", 0.1), knee=("=", 0.5),
                               release=("=", 120), threshold=-28),
    "Soft Glue Minimum": dict(depth=("=", 2), release=("=", 350), ratio=2, knee=12),
    "Max Transparency": dict(depth=3, knee=12, ratio=2.5),
    "Fast Chatter Fix": dict(hold=("=", 15), release=150),
    "DJ Booth Monitor": dict(depth=8),
    "Mega Pump": dict(depth=22, ratio=12, release=350, threshold=-32),
    "Vacuum Suck": dict(depth=18, release=450, attack=1),
    "Rubber Band": dict(depth=16, release=250, knee=6),
    "Trampoline": dict(depth=15, release=160, hold=15),
    "Elastic Bass": dict(depth=14, release=220, knee=6),
    "Pump & Breathe": dict(depth=16, release=500, attack=1, knee=6),
}

LOG_FIELDS = {"focus": math.log(1.15), "ratio": math.log(1.22), "attack": math.log(1.7),
              "release": math.log(1.18), "scHpf": math.log(1.15), "scLpf": math.log(1.18)}
LIN_FIELDS = {"depth": 1.2, "threshold": 2.0, "knee": 1.5}
SEARCH_FIELDS = ["focus", "depth", "threshold", "ratio", "attack", "release", "scHpf", "scLpf",
                 "hold", "knee"]
MAX_COST = 9.0  # a value further from the wish than this is not musically acceptable

CHARACTER_WORDS = {
    0: r"clean|surgical|surgeon|transparen|safe|\bpa\b|precision|reference|broadcast|podcast|control|guard|tamer|fix|cleanup|lock|radio|streaming|minimal|default|starting|monitor|insurance|vocal|only|manager|mainstage|ride",
    1: r"gentle|soft|subtle|touch|warm|glue|slow|deep|dusty|vinyl|jazz|soul|pocket|roll|sway|pad|breath|swell|wash|lo-fi|space|smooth|round|silk|velvet|quiet|air|blend|feel|organic|melodic|dream|balearic|anjuna|ballad|acoustic|storm|slow jam|meditative|chill|night|gospel|disco|boogie|loose|liquid",
    2: r"hard|slam|clamp|maximum|heavy|impact|knock|kill|blackout|mega|rage|throttle|schranz|industrial|tearout|brostep|tight|snap|punch|click|tick|stab|chop|stutter|bite|jack|grit|raw|distorted|drive|growl|neuro|techstep|acid|electro|drop|metal|punk|mpc|energy|limiter|drill|phonk|rattle|peak|driving|big room|bigroom|festival|trampoline|rubber|elastic|suck|modular|tunnel|jump-up|ragga|foghorn|bashment|reggaeton hard|trailer|percussive|hybrid|wobble|riddim|psy|303|k-pop|garage|grunge|tidal|stutter|wave",
}


# Names whose character the word lists would not settle on their own.
CHARACTER_OVERRIDES = {"Clean Festival PA": 0, "Mainstage Sub Control": 2, "Game Mix Vondrel": 0,
                       "Sub Surgeon 174": 0, "Rolling Reese Lock": 2, "Ambient Trap Air": 1,
                       "Liquid Vocal Air": 1}


def wishes(category, name):
    release_base, dp = CATEGORY_FEEL[category]
    fig = CATEGORY_FIGURES[category]
    modes = dict(zip(MODE_FIELDS, fig[:8]))
    dlo, dhi = fig[8]
    mult = dict(attack=1.0, release=1.0, ratio=1.0, focus=1.0, hpf=1.0, lpf=1.0)
    thr = knee = hold = 0.0
    lname = name.lower()
    for pattern, eff in WORDS:
        if re.search(pattern, lname):
            for k in ("attack", "release", "ratio", "focus", "hpf", "lpf"):
                mult[k] *= eff.get(k, 1.0)
            dp += eff.get("dp", 0.0)
            thr += eff.get("thr", 0.0)
            knee += eff.get("knee", 0.0)
            hold += eff.get("hold", 0.0)
    dp = min(1.0, max(0.0, dp))
    w = {
        "focus": modes["focus"] * mult["focus"],
        "depth": dlo + dp * (dhi - dlo),
        "threshold": modes["threshold"] + thr,
        "ratio": modes["ratio"] * mult["ratio"],
        "attack": modes["attack"] * mult["attack"],
        "release": release_base * mult["release"],
        "scHpf": modes["scHpf"] * mult["hpf"],
        "scLpf": modes["scLpf"] * mult["lpf"],
        "hold": modes["hold"] + hold,
        "knee": max(0.0, modes["knee"] + knee),
    }
    forced = {}
    for k, v in OVERRIDES.get(name, {}).items():
        if isinstance(v, tuple):
            forced[k] = v[1]
        else:
            w[k] = v
    return w, forced


def cost(field, wish, value):
    if field in LOG_FIELDS:
        d = (math.log(value) - math.log(max(wish, 1e-3))) / LOG_FIELDS[field]
    elif field == "hold":
        # A short hold is a small change to the feel; long holds are a different effect.
        d = abs(value - wish) / 9.0 + (0.6 if (value > 0) != (wish > 0.5) else 0.0)
        if value > 30:
            d += 100
    else:
        d = (value - wish) / LIN_FIELDS[field]
    return d * d


# ---------------------------------------------------------------- search

def preset_list():
    out = []
    for category, names in CATEGORIES:
        for name in names:
            out.append((category, name))
    return out


def penalty_global(field, counts):
    values, mode, n = VALUE_SETS[field]
    p = abs(counts.get(mode, 0) - n) * 2
    for v in values:
        c = counts.get(v, 0)
        if c == 0:
            p += 1
        if v != mode and c >= counts.get(mode, 0):
            p += c - counts.get(mode, 0) + 1
    return p


def penalty_category(field, category, counts):
    fig = CATEGORY_FIGURES[category]
    p = 0
    if field in MODE_FIELDS:
        m = fig[MODE_FIELDS.index(field)]
        cm = counts.get(m, 0)
        for v, c in counts.items():
            if v != m and c >= cm:
                p += c - cm + 1
    if field in ("depth", "release"):
        lo, hi = fig[8] if field == "depth" else fig[9]
        p += (counts.get(lo, 0) == 0) + (counts.get(hi, 0) == 0)
    return p


def solve_field(field, presets, rng):
    values = VALUE_SETS[field][0]
    cands = []
    for i, (category, name) in enumerate(presets):
        if i in FIXED:
            cands.append([(FIXED[i][1 + FIELDS.index(field)], 0.0)])
            continue
        w, forced = wishes(category, name)
        if field in forced:
            cands.append([(forced[field], 0.0)])
            continue
        allowed = values
        fig = CATEGORY_FIGURES[category]
        if field in ("depth", "release"):
            lo, hi = fig[8] if field == "depth" else fig[9]
            allowed = [v for v in values if lo <= v <= hi]
        cs = sorted(((v, cost(field, w[field], v)) for v in allowed), key=lambda t: t[1])
        ok = [t for t in cs if t[1] <= MAX_COST]
        cands.append(ok if ok else cs[:1])

    choice = [c[0][0] for c in cands]
    ccost = [c[0][1] for c in cands]
    cats = [p[0] for p in presets]
    gcount, ccount = {}, {}
    for i, v in enumerate(choice):
        gcount[v] = gcount.get(v, 0) + 1
        cc = ccount.setdefault(cats[i], {})
        cc[v] = cc.get(v, 0) + 1

    def move(i, old, new):
        for counts in (gcount, ccount[cats[i]]):
            counts[old] -= 1
            counts[new] = counts.get(new, 0) + 1

    free = [i for i in range(len(presets)) if len(cands[i]) > 1]
    sweeps = 400
    for sweep in range(sweeps):
        # Penalties start soft so the search can cross them, and end hard.
        temp = 3.0 * (1 - sweep / sweeps) ** 2 + 0.001
        weight = 0.5 + 60.0 * (sweep / sweeps) ** 2
        rng.shuffle(free)
        for i in free:
            old = choice[i]
            cat = cats[i]
            base = weight * (penalty_global(field, gcount) + penalty_category(field, cat, ccount[cat]))
            opts = []
            for v, c in cands[i]:
                if v == old:
                    continue
                move(i, old, v)
                pen = weight * (penalty_global(field, gcount) + penalty_category(field, cat, ccount[cat]))
                move(i, v, old)
                delta = (pen - base) + (c - ccost[i])
                opts.append((delta, v, c))
            if not opts:
                continue
            delta, v, c = min(opts)
            if delta < 0 or rng.random() < math.exp(-delta / temp):
                move(i, old, v)
                choice[i], ccost[i] = v, c
        total_pen = penalty_global(field, gcount) + sum(penalty_category(field, c, ccount[c]) for c in ccount)
        if total_pen == 0 and temp < 0.05:
            break
    total_pen = penalty_global(field, gcount) + sum(penalty_category(field, c, ccount[c]) for c in ccount)
    return choice, total_pen, sum(ccost)


def assign_characters(presets):
    result = [None] * len(presets)
    for category, names in CATEGORIES:
        idx = [i for i, p in enumerate(presets) if p[0] == category]
        target = list(CATEGORY_FIGURES[category][10])
        for i in idx:
            if i in FIXED:
                result[i] = FIXED[i][16]
            elif presets[i][1] in CHARACTER_OVERRIDES:
                result[i] = CHARACTER_OVERRIDES[presets[i][1]]
            if result[i] is not None:
                target[result[i]] -= 1
        free = [i for i in idx if result[i] is None]

        def score(i, ch):
            return len(re.findall(CHARACTER_WORDS[ch], presets[i][1].lower()))

        # Greedy by strongest preference, then improve by pairwise swaps.
        order = []
        for i in free:
            for ch in range(3):
                order.append((-(score(i, ch) - 0.01 * ch), i, ch))
        left = dict(enumerate(target))
        for _, i, ch in sorted(order):
            if result[i] is None and left[ch] > 0:
                result[i] = ch
                left[ch] -= 1
        improved = True
        while improved:
            improved = False
            for a in free:
                for b in free:
                    ca, cb = result[a], result[b]
                    if ca != cb and score(a, cb) + score(b, ca) > score(a, ca) + score(b, cb):
                        result[a], result[b] = cb, ca
                        improved = True
    return result


def build():
    presets = preset_list()
    bank = [dict(category=c, name=n) for c, n in presets]
    for field in SEARCH_FIELDS:
        # The search is randomised but seeded, so the bank is reproducible; a run
        # that ends in a local dead end is simply repeated with the next seed.
        for seed in range(20):
            choice, pen, total = solve_field(field, presets, random.Random(1000 * seed + SEARCH_FIELDS.index(field)))
            if pen == 0:
                break
        if pen:
            sys.exit(f"{field}: figures not met (penalty {pen})")
        print(f"{field:10s} musical cost {total:7.1f}")
        for rec, v in zip(bank, choice):
            rec[field] = v
    auto = set(AUTO_GAIN)
    chars = assign_characters(presets)
    for i, rec in enumerate(bank):
        c, n = rec["category"], rec["name"]
        rec["mix"] = MIX_EXCEPTIONS.get(n, 100)
        rec["stereoLink"] = STEREO_LINK_EXCEPTIONS.get(n, 100)
        rec["autoGain"] = n in auto
        rec["makeup"] = 1 if (c == "EDM / Big Room" and n not in auto) else 0
        rec["output"] = 0
        rec["lookahead"] = (3 if n == "Drop Impact" else 2) if c == "EDM / Big Room" else LOOKAHEAD.get(n, 0)
        rec["character"] = chars[i]
        rec["listen"] = False
        if i in FIXED:
            f = FIXED[i]
            assert f[0] == n
            for k, field in enumerate(FIELDS):
                rec[field] = f[1 + k]
            rec["character"], rec["autoGain"], rec["listen"] = f[16], f[17], f[18]
    return bank


# ---------------------------------------------------------------- output

def fmt(v):
    s = repr(float(v))
    return s + "f"


def write_inc(bank):
    lines = [
        "// Generated by tools/presets/make_bank.py; edit the generator, not this file.",
        "// category, name, focus, depth, threshold, ratio, attack, release, mix, scHpf, scLpf,",
        "// hold, knee, stereoLink, makeup, output, lookahead, character (0 Clean, 1 Opto, 2 FET),",
        "// autoGain, listen",
    ]
    cw = max(len(r["category"]) for r in bank) + 3
    nw = max(len(r["name"]) for r in bank) + 3
    for rec in bank:
        vals = " ".join((fmt(rec[f]) + ",").rjust(9) for f in FIELDS)
        lines.append('{ %s%s%s %d, %-6s %s },' % (
            ('"%s",' % rec["category"]).ljust(cw), ('"%s",' % rec["name"]).ljust(nw), vals,
            rec["character"], ("true," if rec["autoGain"] else "false,"), "true" if rec["listen"] else "false"))
    with open(OUT, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def read_inc():
    rx = re.compile(r'^\{ "([^"]*)",\s*"([^"]*)",\s*(.*?),\s*(\d),\s*(true|false),\s*(true|false) \},$')
    bank = []
    with open(OUT) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("//"):
                continue
            m = rx.match(line)
            if not m:
                sys.exit("unreadable line: " + line)
            nums = [float(x.strip().rstrip("f")) for x in m.group(3).split(",")]
            rec = dict(category=m.group(1), name=m.group(2), character=int(m.group(4)),
                       autoGain=m.group(5) == "true", listen=m.group(6) == "true")
            rec.update(zip(FIELDS, nums))
            bank.append(rec)
    return bank


# ---------------------------------------------------------------- proof

def check_bank(bank):
    errors = []

    def need(cond, msg):
        if not cond:
            errors.append(msg)

    presets = preset_list()
    need(len(bank) == 250, "bank size")
    need([(r["category"], r["name"]) for r in bank] == presets, "names, categories or order")
    need(len({r["name"] for r in bank}) == 250, "names not unique")
    for i, f in FIXED.items():
        r = bank[i]
        need([r[x] for x in FIELDS] == list(f[1:16]) and (r["character"], r["autoGain"], r["listen"]) == f[16:],
             f"fixed record {i} {f[0]}")
    for field, (values, mode, n) in VALUE_SETS.items():
        counts = {}
        for r in bank:
            counts[r[field]] = counts.get(r[field], 0) + 1
        need(set(counts) == set(values), f"{field}: value set {sorted(set(counts) ^ set(values))}")
        need(counts.get(mode) == n, f"{field}: {mode} occurs {counts.get(mode)} times, not {n}")
        need(all(c < n for v, c in counts.items() if v != mode), f"{field}: {mode} not the strict mode")
    chars = [sum(r["character"] == k for r in bank) for k in range(3)]
    need(tuple(chars) == CHARACTER_TOTALS, f"character totals {chars}")
    need([r["name"] for r in bank if r["autoGain"]] == AUTO_GAIN, "auto-gain list")
    need(all(r["makeup"] == 0 for r in bank if r["autoGain"]), "auto-gain with make-up")
    need(all((r["makeup"] == 1) == (r["category"] == "EDM / Big Room" and not r["autoGain"]) for r in bank),
         "make-up rule")
    need(all(r["stereoLink"] == STEREO_LINK_EXCEPTIONS.get(r["name"], 100) for r in bank), "stereo link")
    need(all(r["mix"] == MIX_EXCEPTIONS.get(r["name"], 100) for r in bank), "mix")
    la = {r["name"]: r["lookahead"] for r in bank if r["lookahead"] > 0}
    want = dict(LOOKAHEAD)
    for r in bank:
        if r["category"] == "EDM / Big Room":
            want[r["name"]] = 3 if r["name"] == "Drop Impact" else 2
    need(la == want, "lookahead presets")
    need(sum(r["hold"] > 0 for r in bank) == HOLD_PRESETS, "hold count")
    need(all(r["output"] == 0 and not r["listen"] for r in bank), "output/listen")
    for category, names in CATEGORIES:
        rows = [r for r in bank if r["category"] == category]
        fig = CATEGORY_FIGURES[category]
        for k, field in enumerate(MODE_FIELDS):
            counts = {}
            for r in rows:
                counts[r[field]] = counts.get(r[field], 0) + 1
            m = fig[k]
            need(all(c < counts.get(m, 0) for v, c in counts.items() if v != m),
                 f"{category}: {field} mode {m} ({counts})")
        d = [r["depth"] for r in rows]
        rl = [r["release"] for r in rows]
        need((min(d), max(d)) == fig[8], f"{category}: depth span {(min(d), max(d))}")
        need((min(rl), max(rl)) == fig[9], f"{category}: release span {(min(rl), max(rl))}")
        need(tuple(sum(r["character"] == k for r in rows) for k in range(3)) == fig[10], f"{category}: characters")
    return errors


def main():
    if "--check" not in sys.argv:
        write_inc(build())
    errors = check_bank(read_inc())
    for e in errors:
        print("FAIL:", e)
    print("bank OK" if not errors else f"{len(errors)} figure(s) not met")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
