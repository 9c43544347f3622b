/*
 * Tests the palette effects that derive a shown palette from loaded colours: the day-to-night
 * blend, the infection and open-water tints, the per-frame water and fire cycles and hit flash,
 * fades, the title glow, and the gate that decides when a blend must be rebuilt. Each palette
 * record holds a base and a working copy of 256 RGB triples. The helpers here read either copy by
 * entry. Entries 0 and 1 act as keys and entries 2 to 15 as interface colours, which most effects
 * leave as they were.
 */
#include <gtest/gtest.h>

#include <array>

#include "render/palette_fx.h"

namespace {

// Gives every entry the same colour in both base and working, so a test can set a few distinct
// entries with set and check any other entry as the uniform case.
ktr_palette_t filled(uint8_t r, uint8_t g, uint8_t b) {
    ktr_palette_t p{};
    for (int e = 0; e < KTR_PALETTE_ENTRIES; ++e) {
        p.base[e * 3] = p.working[e * 3] = r;
        p.base[e * 3 + 1] = p.working[e * 3 + 1] = g;
        p.base[e * 3 + 2] = p.working[e * 3 + 2] = b;
    }
    return p;
}

// Reads entry e as three ints from the working copy, or from the base when base is true; entry e
// starts at byte e * 3.
std::array<int, 3> rgb(const ktr_palette_t& p, int e, bool base = false) {
    const auto& a = base ? p.base : p.working;
    return {a[e * 3], a[e * 3 + 1], a[e * 3 + 2]};
}

void set(ktr_palette_t& p, int e, int r, int g, int b) {
    p.base[e * 3] = p.working[e * 3] = static_cast<uint8_t>(r);
    p.base[e * 3 + 1] = p.working[e * 3 + 1] = static_cast<uint8_t>(g);
    p.base[e * 3 + 2] = p.working[e * 3 + 2] = static_cast<uint8_t>(b);
}

// Day red 200 and night red 110 meet at 156 when t is 0.5. A t outside 0..1 behaves as the nearer
// end, so -3 gives the day colour and 7 the night one.
TEST(PaletteFx, DayNightBlend) {
    ktr_palette_t day = filled(200, 100, 50), night = filled(110, 55, 62);
    set(day, 0, 1, 2, 3);
    set(night, 0, 9, 9, 9);
    struct Case { float t; std::array<int, 3> want; } cases[] = {
        {0.0f, {200, 100, 50}}, {1.0f, {110, 55, 62}}, {0.5f, {156, 78, 56}}, {-3.0f, {200, 100, 50}}, {7.0f, {110, 55, 62}},
    };
    for (const Case& c : cases) {
        ktr_palette_t out{};
        ktr_palette_lerp_day_night(&day, &night, &out, c.t);
        EXPECT_EQ(rgb(out, 77), c.want) << c.t;
        // The blend writes its result into the base copy of out as well as the working one.
        EXPECT_EQ(rgb(out, 77, true), c.want) << c.t;
        EXPECT_EQ(rgb(out, 0), (std::array<int, 3>{1, 2, 3})) << "keys always come from the day palette";
    }
    // In place, as the game calls it.
    ktr_palette_t inplace = day;
    // Output and day input may be the same record, so the blend must give the same result when it
    // overwrites its own input.
    ktr_palette_lerp_day_night(&inplace, &night, &inplace, 0.5f);
    EXPECT_EQ(rgb(inplace, 77), (std::array<int, 3>{156, 78, 56}));
}

// Night, the fever's red and the sea's blue all leave the interface colours
// (2-15) alone, so the HUD reads the same under every tint; the world around
// them changes.
TEST(PaletteFx, InterfaceColoursKeepUnderEveryTint) {
    // Night is derived from day by make_night, so the night case checks the real night mapping
    // rather than a hand-made palette.
    ktr_palette_t day = filled(240, 240, 230);
    ktr_palette_t night{};
    ktr_palette_make_night(&day, &night);
    struct Case {
        const char* name;
        void (*tint)(const ktr_palette_t& day, const ktr_palette_t& night, ktr_palette_t* out);
    } cases[] = {
        {"night", [](const ktr_palette_t& d, const ktr_palette_t& n, ktr_palette_t* o) {
             ktr_palette_lerp_day_night(&d, &n, o, 1.0f);
         }},
        {"infection", [](const ktr_palette_t& d, const ktr_palette_t&, ktr_palette_t* o) {
             ktr_palette_lerp_infection_tint(&d, o, 1.0f);
         }},
        {"open water", [](const ktr_palette_t& d, const ktr_palette_t&, ktr_palette_t* o) {
             ktr_palette_lerp_open_water_tint(&d, o, 1.0f);
         }},
    };
    for (const Case& c : cases) {
        ktr_palette_t out{};
        c.tint(day, night, &out);
        for (int e = KTR_PAL_UI_FIRST; e <= KTR_PAL_UI_LAST; ++e)
            EXPECT_EQ(rgb(out, e), rgb(day, e)) << c.name << " entry " << e;
        // Entry 100 is neither a key nor an interface colour, so every tint must change it; with a
        // uniform day palette this proves the tint ran.
        EXPECT_NE(rgb(out, 100), rgb(day, 100)) << c.name << ": the world does change";
    }
}

TEST(PaletteFx, OpenWaterTint) {
    ktr_palette_t p = filled(200, 200, 200);
    // Even at t 0, ordinary entries take a blue tint (100 becomes 148, 168, 188) and character
    // entry 20 a lighter one. Entries 240 and 255 in the cycling ranges, interface entry 5 and key
    // entry 1 stay at 200.
    struct Case { int entry; float t; std::array<int, 3> want; } cases[] = {
        {100, 0.0f, {148, 168, 188}}, {100, 1.0f, {126, 134, 156}}, {20, 0.0f, {181, 188, 196}},
        {240, 0.0f, {200, 200, 200}}, {255, 1.0f, {200, 200, 200}}, {5, 0.5f, {200, 200, 200}},
        {1, 0.5f, {200, 200, 200}},
    };
    for (const Case& c : cases) {
        ktr_palette_t out{};
        ktr_palette_lerp_open_water_tint(&p, &out, c.t);
        EXPECT_EQ(rgb(out, c.entry), c.want) << c.entry << " at " << c.t;
    }
}

TEST(PaletteFx, InfectionTint) {
    // Entry 50 is black, and at full strength it becomes (109, 11, 11), so the tint adds red
    // rather than only scaling existing colour.
    ktr_palette_t p = filled(255, 255, 255);
    set(p, 50, 0, 0, 0);
    struct Case { int entry; float t; std::array<int, 3> want; } cases[] = {
        {100, 1.0f, {169, 71, 71}}, {50, 1.0f, {109, 11, 11}}, {100, 0.25f, {223, 163, 163}},
        {100, 0.0f, {255, 255, 255}}, {0, 1.0f, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        ktr_palette_t out = p;
        // Tinted in place; key entry 0 stays white even at full strength.
        ktr_palette_lerp_infection_tint(&out, &out, c.t);
        EXPECT_EQ(rgb(out, c.entry), c.want) << c.entry << " at " << c.t;
    }
}

// Each entry gets a distinct colour (e, 255 - e, e / 2), so a shifted cycle shows which base entry
// it copied.
ktr_palette_t numbered() {
    ktr_palette_t p{};
    for (int e = 0; e < KTR_PALETTE_ENTRIES; ++e) set(p, e, e, 255 - e, e / 2);
    return p;
}

TEST(PaletteFx, WaterCycleReturnsAfterItsPeriod) {
    ktr_palette_t p = numbered();
    // Water entries 240 to 247 rotate by tick: at tick 3 entry 240 shows base entry 243, and at
    // tick 8 the eight-step cycle is back at the start.
    ktr_palette_frame_update(&p, 3, true, false);
    EXPECT_EQ(rgb(p, 240), rgb(p, 243, true));
    ktr_palette_frame_update(&p, 8, true, false);
    EXPECT_EQ(rgb(p, 240), rgb(p, 240, true));
    // With fire off, tick 8 leaves no entry different from its base.
    EXPECT_EQ(p.working, p.base);
}

TEST(PaletteFx, FireCycleStepsEveryFourTicksAndRepeatsEveryThirtyTwo) {
    for (uint32_t tick = 0; tick < 64; ++tick) {
        ktr_palette_t p = numbered();
        ktr_palette_frame_update(&p, tick, false, true);
        // Fire entries 248 to 255 advance one step per four ticks over eight steps; at tick 13 the
        // shift is 3, so 248 shows base 251 and 255 shows base 248 + (7 + 3) % 8 = 250.
        const int shift = static_cast<int>((tick / 4) % 8);
        EXPECT_EQ(rgb(p, 248), rgb(p, 248 + shift, true)) << tick;
        EXPECT_EQ(rgb(p, 255), rgb(p, 248 + (7 + shift) % 8, true)) << tick;
    }
}

TEST(PaletteFx, HitFlashInvertsCharactersForFourFrames) {
    ktr_palette_t p = numbered();
    // Four calls show the flash and the fifth and sixth do not, so each frame_update call uses up
    // one flash frame.
    p.hit_flash_frames = 4;
    for (int frame = 0; frame < 6; ++frame) {
        ktr_palette_frame_update(&p, 0, false, false);
        const bool flashing = frame < 4;
        // Red of entry 20 inverts to 255 - 20 = 235 while flashing, while entry 48 and key entry 1
        // keep their colours.
        EXPECT_EQ(rgb(p, 20)[0], flashing ? 255 - 20 : 20) << frame;
        EXPECT_EQ(rgb(p, 48)[0], 48) << "outside the character range";
        EXPECT_EQ(rgb(p, 1)[0], 1);
    }
}

TEST(PaletteFx, FadesReachBlackAndLeaveKeys) {
    ktr_palette_t p = numbered();
    // Fade scales working colours by the factor and drops fractions: entry 100, which is (100,
    // 155, 50), becomes (50, 77, 25) at 0.5.
    ktr_palette_fade(&p, 0.5f);
    EXPECT_EQ(rgb(p, 100), (std::array<int, 3>{50, 77, 25}));
    ktr_palette_fade(&p, 0.0f);
    // At 0 every entry from 2 up is black, while key entry 1 keeps (1, 254, 0) and the base copy
    // is unchanged.
    for (int e = 2; e < 256; ++e) EXPECT_EQ(rgb(p, e), (std::array<int, 3>{0, 0, 0})) << e;
    EXPECT_EQ(rgb(p, 1), (std::array<int, 3>{1, 254, 0}));
    EXPECT_EQ(p.base, numbered().base);
}

TEST(PaletteFx, RebuildGateIgnoresSmallMoves) {
    // A blend creeping by 0.001 per step rebuilds about every fourth step.
    float last = -1.0f;
    int rebuilds = 0;
    for (int step = 0; step < 400; ++step) {
        const float blend = 0.001f * step;
        if (ktr_palette_inputs_changed(blend, last, 0.0f, 0.0f, 0, 0)) {
            ++rebuilds;
            last = blend;
        }
    }
    EXPECT_GE(rebuilds, 95);
    EXPECT_LE(rebuilds, 105);
    // A change in either integer input rebuilds; a change of 0.01 in the third argument does,
    // while 0.001 does not.
    EXPECT_TRUE(ktr_palette_inputs_changed(0.5f, 0.5f, 0.0f, 0.0f, 3, 2));
    EXPECT_TRUE(ktr_palette_inputs_changed(0.5f, 0.5f, 0.01f, 0.0f, 2, 2));
    EXPECT_FALSE(ktr_palette_inputs_changed(0.5f, 0.5f, 0.001f, 0.0f, 2, 2));
}

TEST(PaletteFx, TitleGlowStaysWithinBaseAndBrightened) {
    ktr_palette_t p = numbered();
    // Sampled every 0.05 over four time units, each glow entry 248 to 255 stays between its base
    // colour and base plus 96, capped at 255. Entry 247, below the range, is never touched.
    for (double t = 0; t < 4.0; t += 0.05) {
        ktr_palette_title_glow(&p, t);
        for (int e = 248; e < 256; ++e) {
            const auto w = rgb(p, e), b = rgb(p, e, true);
            for (int c = 0; c < 3; ++c) {
                EXPECT_GE(w[c], b[c] - 1);  // float rounding may shave one off
                EXPECT_LE(w[c], std::min(b[c] + 96, 255));
            }
        }
        EXPECT_EQ(rgb(p, 247), rgb(p, 247, true));
    }
}

}  // namespace
