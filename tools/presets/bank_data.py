"""Fixed facts of the factory bank: categories, names, the hand-set records
and the figures the whole bank has to show (value sets, counts, modes, spans).

make_bank.py reads this together with the musical intentions and searches
for values that satisfy every figure; check_bank() proves them.
"""

FIELDS = ["focus", "depth", "threshold", "ratio", "attack", "release", "mix",
          "scHpf", "scLpf", "hold", "knee", "stereoLink", "makeup", "output",
          "lookahead"]

# (category, names in bank order)
CATEGORIES = [
    ("Essentials", ["Init", "Gentle Start", "Balanced Duck", "Deep Duck", "Transparent Auto",
                    "Surgical Sub", "Wide Blend", "Parallel 50/50", "Snappy FET", "Slow Opto"]),
    ("House", ["House 4-Floor", "Deep House Pocket", "Tech House Tight", "Funky Bounce",
               "Soulful Warm", "Bass House Grit", "Piano House Lift", "Garage Shuffle",
               "Deep Sub Duck", "Chicago Jack", "French Filter Pump", "Melodic House Soft",
               "Club PA Safe", "Groove Parallel", "Afro House Roll", "Organic House Air",
               "Peak-Time Pump", "Minimal Tick", "Warehouse Weight", "Sunset Terrace"]),
    ("Techno", ["Berlin Warehouse", "Peak Rumble Control", "Hypnotic Loop", "Industrial Slam",
                "Melodic Techno Wide", "Hard Techno Punch", "Dub Techno Space", "Minimal Click",
                "Acid Line Duck", "Rumble Tamer", "Driving Groove", "Detroit Swing", "Raw Analog",
                "Tunnel Pump", "Schranz Clamp", "Deep Hypnosis", "Modular Tight",
                "Big Room Techno", "Percussive Space", "Afterhours Soft"]),
    ("EDM / Big Room", ["EDM Big Room", "Festival Pump", "Progressive Lift", "Electro Snap",
                        "Future Bass Swell", "Melbourne Bounce", "Mainstage Sub Control",
                        "Drop Impact", "Radio Edit Clean", "Sidechain Everything",
                        "Buildup Riser Duck", "Clean Festival PA", "Hands Up Pump",
                        "Bigroom Tight Low", "Encore Maximum"]),
    ("Trance", ["Uplifting Roller", "Psy Full-On Tight", "Goa Rubber", "Progressive Silk",
                "138 Pump", "Anjuna Warmth", "Acid Trance Bite", "Dream Pluck Space",
                "Tech Trance Drive", "Balearic Slow", "Epic Breakdown Return",
                "Rolling Bassline Lock", "Psy Sub Surgeon", "Vocal Trance Gentle",
                "Classic 303 Duck"]),
    ("Dubstep / Bass", ["Wobble Pocket", "Riddim Stab Room", "Melodic Dubstep Wide",
                        "140 Halftime Glue", "Neuro Growl Control", "Sub Drop Guard",
                        "Brostep Slammer", "Deep Dub Space", "Trap-Step Hybrid",
                        "Colour Bass Clean", "Festival Bass PA", "Grime Lowend", "UK Dub Weight",
                        "Tearout Punch", "Ambient Bass Wash"]),
    ("Trap / 808", ["Trap 808", "Rattle Tamer", "Drill Slide Duck", "Boomy Room Fix",
                    "Hard Trap Knock", "Melodic Trap Space", "808 Long Tail", "SoCal Bounce",
                    "Distorted 808 Control", "Sub Only Duck", "Half-Time Pump",
                    "Punch-Through Kick", "Lo-Fi Trap Soft", "Club Trap PA", "Rage Bass Clamp",
                    "Phonk Cowbell Duck", "Ambient Trap Air", "Sliding Sub Lock",
                    "Trap Soul Warm", "Maximum Knock"]),
    ("Hip-Hop / Boom Bap", ["Boom Bap Pocket", "Golden Era Glue", "Dusty Warm", "MPC Punch",
                            "Jazz Loop Soft", "G-Funk Whine Safe", "West Coast Bounce",
                            "Sample Bass Duck", "Vinyl Low Cleanup", "Head-Nod Deep"]),
    ("Drum & Bass", ["Rolling Reese Lock", "Liquid Smooth", "Neurofunk Clamp", "Jump-Up Bounce",
                     "Jungle Sub Ride", "Amen Chop Safe", "Halftime 85 Pocket",
                     "Deep Minimal Roller", "Dancefloor DnB PA", "Techstep Grit",
                     "Sub Surgeon 174", "Liquid Vocal Air", "Foghorn Control", "Ragga Bounce",
                     "Full Throttle"]),
    ("Pop", ["Pop Subtle", "Top-40 Tight", "Synth-Pop Pump", "Ballad Gentle", "Dance-Pop Club",
             "Indie Pop Warm", "Funk Pop Snap", "Vocal-First Mix", "Retro 80s Gate",
             "Modern Chart Sheen", "K-Pop Punch", "Acoustic Pop Touch", "Disco Revival",
             "Stadium Chorus", "Streaming Safe"]),
    ("Rock / Indie", ["Rock Bass Pocket", "P-Bass Glue", "Indie Garage Loose", "Punk Drive Tight",
                      "Metal Precision", "Stoner Fuzz Low", "Arena Kick Space", "Motown Feel",
                      "Grunge Weight", "Prog Dynamic"]),
    ("RnB / Soul", ["Silk Pocket", "Neo-Soul Warm", "Slow Jam Deep", "90s RnB Bounce",
                    "Modern RnB Sub", "Gospel Live Glue", "Quiet Storm", "Bass Vocal Duet",
                    "Uptempo Groove", "Velvet Low End"]),
    ("Funk / Disco", ["Disco Four-Lift", "Slap Funk Tight", "Nu-Disco Pump", "Boogie Bounce",
                      "P-Funk Deep", "Studio 54 Glue", "Modern Funk Snap", "Live Band Pocket",
                      "Roller Rink", "Talkbox Space"]),
    ("Reggaeton / Latin", ["Dembow Pocket", "Perreo Deep", "Latin Club PA", "Moombah Bounce",
                           "Cumbia Soft", "Urbano Sub Lock", "Malianteo Bounce",
                           "Salsa Live Touch", "Tropical Pop Air", "Reggaeton Hard"]),
    ("Afrobeats / Dancehall", ["Afrobeats Sway", "Amapiano Log Drum", "Dancehall Bogle",
                               "Afroswing Round", "Soca Energy", "Lagos Club",
                               "Riddim Pocket Soft", "Log Drum Parallel", "Highlife Touch",
                               "Bashment Heavy"]),
    ("Ambient / Downtempo", ["Slow Breath", "Downtempo Glue", "Chillhop Pocket",
                             "Trip-Hop Weight", "Pad Duck Wide", "Drone Low Tamer",
                             "Meditative Swell", "Lo-Fi Beats Soft", "Psybient Sub",
                             "Night Drive"]),
    ("Cinematic / Score", ["Trailer Hit Space", "Score Low-End Ride", "Hybrid Pulse Duck",
                           "Braam Clearance", "Sub Boom Manager", "Orchestral Gentle",
                           "Tension Riser Pump", "Percussive Impact", "Game Mix Vondrel",
                           "Epic Finale"]),
    ("Utility", ["Clean Starting Point", "Kick-Safe Default", "Broadcast VO Bed",
                 "Max Transparency", "Stereo Loose Groove", "Hard Limiter Style",
                 "Soft Glue Minimum", "Lookahead Precision", "Long Hold Gate",
                 "Fast Chatter Fix", "DJ Booth Monitor", "Podcast Music Bed",
                 "Live PA Insurance", "Zero Duck Reference", "Full Range Duck"]),
    ("Extreme FX", ["Mega Pump", "Vacuum Suck", "Total Blackout", "Rubber Band", "Stutter Duck",
                    "Tidal Wave", "Trampoline", "Elastic Bass", "Pump & Breathe", "Kill Switch"]),
]

# Hand-set records: index -> (name, focus, depth, threshold, ratio, attack, release, mix,
# scHpf, scLpf, hold, knee, stereoLink, makeup, output, lookahead, character, autoGain, listen)
FIXED = {
    0:   ("Init", 100, 6, -24, 4, 2, 140, 100, 30, 1500, 0, 6, 100, 0, 0, 0, 1, False, False),
    4:   ("Transparent Auto", 100, 5, -24, 4, 2, 140, 100, 30, 1500, 0, 10, 100, 0, 0, 0, 0, True, False),
    5:   ("Surgical Sub", 70, 6, -24, 8, 0.5, 140, 100, 30, 900, 0, 2, 100, 0, 0, 2, 0, False, False),
    7:   ("Parallel 50/50", 100, 10, -24, 6, 2, 140, 50, 30, 1500, 0, 6, 100, 0, 0, 0, 1, False, False),
    8:   ("Snappy FET", 100, 8, -24, 4, 0.2, 90, 100, 30, 1500, 0, 6, 100, 0, 0, 0, 2, False, False),
    9:   ("Slow Opto", 100, 5, -24, 4, 5, 300, 100, 30, 1500, 0, 9, 100, 0, 0, 0, 1, False, False),
    48:  ("Percussive Space", 120, 7, -24, 6, 1, 120, 100, 60, 2500, 0, 5, 100, 0, 0, 0, 2, False, False),
    50:  ("EDM Big Room", 120, 14, -26, 6, 1, 180, 100, 40, 1200, 0, 4, 100, 1, 0, 2, 2, False, False),
    104: ("Sub Only Duck", 70, 4, -20, 3, 2, 90, 100, 45, 700, 10, 8, 100, 0, 0, 0, 0, False, False),
    229: ("Stereo Loose Groove", 100, 6, -24, 4, 2, 140, 100, 30, 1500, 0, 6, 30, 0, 0, 0, 0, False, False),
    232: ("Lookahead Precision", 100, 6, -24, 4, 0.5, 140, 100, 30, 1500, 0, 6, 100, 0, 0, 5, 0, False, False),
    233: ("Long Hold Gate", 100, 6, -24, 4, 2, 200, 100, 30, 1500, 100, 6, 100, 0, 0, 0, 0, False, False),
    238: ("Zero Duck Reference", 100, 0, -24, 4, 2, 140, 100, 30, 1500, 0, 6, 100, 0, 0, 0, 0, False, False),
    239: ("Full Range Duck", 1200, 6, -24, 4, 2, 140, 100, 30, 1500, 0, 8, 100, 0, 0, 0, 0, False, False),
    242: ("Total Blackout", 120, 24, -36, 20, 0.5, 300, 100, 30, 1500, 0, 4, 100, 0, 0, 0, 2, False, False),
    244: ("Stutter Duck", 120, 14, -30, 10, 0.5, 40, 100, 30, 1500, 5, 4, 100, 0, 0, 0, 2, False, False),
    245: ("Tidal Wave", 120, 20, -30, 10, 0.5, 600, 100, 30, 1500, 0, 8, 100, 0, 0, 0, 2, False, False),
    249: ("Kill Switch", 120, 24, -30, 20, 0.1, 100, 100, 30, 1500, 0, 0, 100, 0, 0, 0, 2, False, False),
}

# Field -> (values that occur, most frequent value, its count)
VALUE_SETS = {
    "focus": ([70, 75, 80, 90, 95, 100, 110, 120, 130, 140, 150, 160, 180, 250, 300, 400, 600, 1200], 100, 67),
    "depth": ([0, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24], 6, 38),
    "threshold": ([-36, -32, -30, -28, -26, -24, -22, -21, -20, -18], -24, 70),
    "ratio": ([2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 8, 10, 12, 20], 4, 51),
    "attack": ([0.1, 0.2, 0.3, 0.5, 1, 1.5, 2, 2.5, 3, 4, 5], 2, 56),
    "release": ([40, 55, 60, 70, 75, 80, 90, 95, 100, 110, 115, 120, 130, 140, 150, 160, 170, 180, 190,
                 200, 220, 240, 250, 260, 300, 350, 400, 450, 500, 600], 120, 34),
    "mix": ([50, 55, 60, 90, 100], 100, 245),
    "scHpf": ([30, 35, 40, 45, 50, 60], 40, 89),
    "scLpf": ([700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1800, 2000, 2500], 1500, 87),
    "hold": ([0, 5, 8, 10, 15, 20, 25, 30, 100], 0, 193),
    "knee": ([0, 0.5, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], 8, 52),
    "stereoLink": ([30, 100], 100, 249),
    "makeup": ([0, 1], 0, 237),
    "output": ([0], 0, 250),
    "lookahead": ([0, 1, 1.5, 2, 3, 5], 0, 214),
}

CHARACTER_TOTALS = (37, 127, 86)

AUTO_GAIN = ["Transparent Auto", "Club PA Safe", "Radio Edit Clean", "Clean Festival PA",
             "Colour Bass Clean", "Club Trap PA", "Dancefloor DnB PA", "Vocal-First Mix",
             "Streaming Safe", "Bass Vocal Duet", "Live Band Pocket", "Latin Club PA",
             "Game Mix Vondrel", "Max Transparency", "Live PA Insurance"]

MIX_EXCEPTIONS = {"Parallel 50/50": 50, "140 Halftime Glue": 55, "Groove Parallel": 60,
                  "Log Drum Parallel": 60, "Sunset Terrace": 90}

STEREO_LINK_EXCEPTIONS = {"Stereo Loose Groove": 30}

# Presets with lookahead, besides all of "EDM / Big Room" (2 ms, "Drop Impact" 3 ms).
LOOKAHEAD = {"Surgical Sub": 2, "Club PA Safe": 1, "Modular Tight": 1, "Big Room Techno": 2,
             "Epic Breakdown Return": 2, "Psy Sub Surgeon": 2, "Sub Drop Guard": 2,
             "Festival Bass PA": 2, "Punch-Through Kick": 1, "Dancefloor DnB PA": 1.5,
             "Sub Surgeon 174": 2, "Modern Chart Sheen": 1, "Stadium Chorus": 1.5,
             "Metal Precision": 1, "Latin Club PA": 1, "Lagos Club": 1, "Sub Boom Manager": 3,
             "Game Mix Vondrel": 2, "Kick-Safe Default": 2, "Lookahead Precision": 5,
             "Live PA Insurance": 2}

HOLD_PRESETS = 57

# Category -> modes of focus, threshold, ratio, attack, scHpf, scLpf, hold, knee;
# depth span; release span; Clean / Opto / FET counts.
CATEGORY_FIGURES = {
    "Essentials":            (100, -24, 4, 2, 30, 1500, 0, 6, (4, 10), (90, 300), (2, 7, 1)),
    "House":                 (110, -22, 4, 2, 35, 1500, 0, 6, (3.5, 12), (95, 220), (0, 17, 3)),
    "Techno":                (120, -24, 6, 1, 40, 1300, 0, 5, (4, 16), (70, 250), (1, 4, 15)),
    "EDM / Big Room":        (120, -26, 6, 1, 40, 1200, 0, 4, (8, 20), (120, 300), (2, 2, 11)),
    "Trance":                (110, -24, 5, 1.5, 35, 1400, 0, 6, (4.5, 14), (90, 260), (1, 11, 3)),
    "Dubstep / Bass":        (100, -22, 5, 1.5, 40, 1400, 0, 6, (4, 16), (80, 300), (2, 9, 4)),
    "Trap / 808":            (90, -20, 3, 4, 45, 900, 10, 8, (3, 14), (60, 200), (1, 4, 15)),
    "Hip-Hop / Boom Bap":    (100, -20, 3.5, 3, 40, 1100, 0, 7, (3.5, 8), (90, 150), (1, 8, 1)),
    "Drum & Bass":           (90, -26, 6, 0.5, 50, 1500, 0, 5, (5, 16), (55, 140), (1, 3, 11)),
    "Pop":                   (100, -20, 3, 3, 50, 1600, 0, 8, (2.5, 8), (90, 180), (8, 4, 3)),
    "Rock / Indie":          (110, -18, 3, 3, 50, 1800, 0, 8, (3, 8), (80, 140), (1, 8, 1)),
    "RnB / Soul":            (95, -22, 3.5, 3, 40, 1200, 0, 9, (3, 6), (100, 200), (0, 9, 1)),
    "Funk / Disco":          (110, -20, 3.5, 2, 45, 1500, 0, 7, (4, 8), (90, 170), (0, 8, 2)),
    "Reggaeton / Latin":     (95, -22, 4, 2.5, 40, 1100, 8, 7, (3.5, 10), (90, 140), (1, 7, 2)),
    "Afrobeats / Dancehall": (100, -21, 3.5, 2.5, 40, 1200, 5, 8, (3, 9), (90, 140), (0, 9, 1)),
    "Ambient / Downtempo":   (120, -24, 3, 5, 30, 1500, 0, 10, (3.5, 8), (180, 500), (1, 9, 0)),
    "Cinematic / Score":     (150, -26, 4, 4, 30, 2000, 0, 9, (4, 12), (180, 350), (1, 7, 2)),
    "Utility":               (100, -24, 4, 2, 30, 1500, 0, 6, (0, 20), (120, 350), (14, 0, 1)),
    "Extreme FX":            (120, -30, 10, 0.5, 30, 1500, 0, 4, (14, 24), (40, 600), (0, 1, 9)),
}

MODE_FIELDS = ["focus", "threshold", "ratio", "attack", "scHpf", "scLpf", "hold", "knee"]
