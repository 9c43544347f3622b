// The others on screen in multiplayer: see mp_view.h.
#include "mp/mp_view.h"

#include <cstdio>
#include <cstring>

#include "app/world_view.h"
#include "mp/mp_session.h"
#include "net/msg_play.h"
#include "render/framebuffer.h"
#include "render/sprite.h"
#include "sim/items.h"
#include "ui/font.h"

namespace {

// Squared distances: an item prompt needs the player nearer than 384, an NPC or corpse prompt
// nearer than 1024 (32 units, the same value as KTR_MP_TALK_REACH2).
constexpr float kPickupPromptReach2 = 384.0f;
constexpr float kTalkReach2 = 1024.0f;
constexpr uint8_t kNameColour = 14;
constexpr int kFacingUnit = 8192;  // snapshot facing = direction index x 8192

struct ScreenPos {
    int x, y;
};

// The camera position is the view's centre: with the camera at (100,100) and a 320x200 view, world
// (110,90) lands at screen (170,90); the casts truncate toward zero.
ScreenPos to_screen(const ktr_camera_t& c, ktr_vec2_t p) {
    return {static_cast<int>(p.x - c.x) + c.view_w / 2, static_cast<int>(p.y - c.y) + c.view_h / 2};
}

// Only health 1..99 gets a bar, so full-health and dead entities show none; the filled width is
// health*16/100 in integer maths, so 50 fills 8 px and 5 fills 0.
void health_bar(const ktr_camera_t& c, ktr_vec2_t p, int health) {
    if (health < 1 || health > 99) return;
    const ScreenPos s = to_screen(c, p);
    ktr_render_fill_rect(s.x - 8, s.y - 16, 16, 2, 8);
    ktr_render_fill_rect(s.x - 8, s.y - 16, health * 16 / 100, 2, 14);
}

// The two bits above KTR_ENTITY_STATE_VARIANT_SHIFT; sheet_for treats 2 as female and 0, 1 and 3
// as male.
uint8_t gender_of(uint8_t state) { return static_cast<uint8_t>((state >> KTR_ENTITY_STATE_VARIANT_SHIFT) & 3u); }

// The female sheet is used only when it is loaded; otherwise the male sheet, which may itself be
// null.
const ktr_sprite_sheet_t* sheet_for(int male, int female, int gender) {
    if (gender == 2)
        if (const ktr_sprite_sheet_t* s = ktr_world_view_sheet(female)) return s;
    return ktr_world_view_sheet(male);
}

// Facing 24576 gives index 3 and 65535 gives 7, so every uint16_t facing maps into 0..7.
int frame_of(uint16_t facing) { return (facing / kFacingUnit) % 8; }

ktr_vec2_t pos_of(const ktr_remote_entity_t& r) { return {r.x, r.y}; }

// The limit starts at reach2 and drops to each closer hit, so only strictly nearer records win:
// one at exactly reach2 is never chosen and a tie keeps the earlier record. Unused records, entity
// id 0 and records the predicate rejects are skipped; a null table gives null.
template <typename Table, typename Wanted>
const ktr_remote_entity_t* nearest(const Table* table, ktr_vec2_t at, float reach2, Wanted wanted) {
    if (!table) return nullptr;
    const ktr_remote_entity_t* best = nullptr;
    float limit = reach2;
    for (const ktr_remote_entity_t& r : table->records) {
        if (!r.used || r.entity_id == 0 || !wanted(r)) continue;
        const float d2 = ktr_vec2_dist2(at, pos_of(r));
        if (d2 < limit) {
            limit = d2;
            best = &r;
        }
    }
    return best;
}

}  // namespace

// Names are cut to 24 characters (text holds 24 plus the terminator) and centred on the cut length
// in font cells.
void ktr_mp_view_draw_name(const ktr_camera_t& c, ktr_vec2_t pos, const char* name) {
    if (!name || !name[0]) return;
    const ScreenPos s = to_screen(c, pos);
    const int len = static_cast<int>(strnlen(name, 24));
    char text[25];
    std::snprintf(text, sizeof text, "%.*s", len, name);
    ktr_ui_text(s.x - len * ktr_ui_font_cell_w() / 2, s.y - 22, text, kNameColour);
}

void ktr_mp_view_draw_things(const ktr_world_view_remote_t& r, const ktr_camera_t& c, double now) {
    if (r.items) {
        const ktr_sprite_sheet_t* items = ktr_world_view_sheet(KTR_SHEET_ITEMS);
        // Without the items sheet, frame 4 of the male player sheet marks each item; with neither
        // sheet no item is drawn.
        const ktr_sprite_sheet_t* stand_in = ktr_world_view_sheet(KTR_SHEET_PLAYER_MALE);
        for (const ktr_remote_entity_t& e : r.items->records) {
            if (!e.used) continue;
            // An unknown item definition draws icon 0.
            const ktr_item_def_t* def = ktr_item_lookup(static_cast<uint16_t>(e.item_def));
            if (items) ktr_render_ground_item(items, &c, def ? def->icon : 0, 10, pos_of(e), now);
            else if (stand_in) ktr_render_ground_item(stand_in, &c, 4, 10, pos_of(e), now);
        }
    }
    if (r.npcs) {
        for (const ktr_remote_entity_t& n : r.npcs->records) {
            if (!n.used) continue;
            const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_NPC_MALE, KTR_SHEET_NPC_FEMALE, gender_of(n.state));
            // A missing sheet ends the loop, so the rest of this table is not drawn this frame.
            if (!sheet) break;
            // Only anim 1 picks the second row; any other value draws the first.
            ktr_render_entity_sprite(sheet, &c, frame_of(n.facing), n.anim == 1 ? 1 : 0, -1, pos_of(n));
            health_bar(c, pos_of(n), n.health);
        }
    }
    if (r.zombies) {
        for (const ktr_remote_entity_t& z : r.zombies->records) {
            if (!z.used) continue;
            if (z.state & KTR_ENTITY_STATE_DOWN) {
                // A corpse: a dark heap on the floor.
                const ScreenPos s = to_screen(c, pos_of(z));
                ktr_render_fill_rect(s.x - 6, s.y + 2, 12, 4, 29);
                ktr_render_fill_rect(s.x - 4, s.y + 1, 8, 2, 28);
                continue;
            }
            const ktr_sprite_sheet_t* sheet =
                sheet_for(KTR_SHEET_ZOMBIE_MALE, KTR_SHEET_ZOMBIE_FEMALE, gender_of(z.state));
            // As with the NPCs, a missing sheet stops the rest of the zombies.
            if (!sheet) break;
            ktr_render_entity_sprite(sheet, &c, frame_of(z.facing), z.anim == 1 ? 1 : 0, -1, pos_of(z));
            health_bar(c, pos_of(z), z.health);
        }
    }
}

void ktr_mp_view_draw_players(const ktr_world_view_remote_t& r, const ktr_camera_t& c) {
    // The male player sheet is required up front because sheet_for falls back to it; the local
    // player and players that cannot be sampled at sample_ms are skipped below.
    if (!r.players || !ktr_world_view_sheet(KTR_SHEET_PLAYER_MALE)) return;
    for (const ktr_interp_slot_t& s : r.players->slots) {
        ktr_interp_pose_t pose{};
        if (!s.used || s.entity_id == r.self_id || !ktr_interp_sample(r.players, s.entity_id, r.sample_ms, &pose))
            continue;
        const ktr_sprite_sheet_t* sheet = sheet_for(KTR_SHEET_PLAYER_MALE, KTR_SHEET_PLAYER_FEMALE, s.gender);
        ktr_render_entity_sprite(sheet, &c, frame_of(pose.facing), pose.anim == 1 ? 1 : 0, -1, pose.pos);
        health_bar(c, pose.pos, s.health);
        if (s.name_len > 0) {
            ktr_mp_view_draw_name(c, pose.pos, s.name);
        } else {
            const ScreenPos p = to_screen(c, pose.pos);
            ktr_ui_text(p.x - 2, p.y - 24, "*", kNameColour);
        }
    }
}

const ktr_remote_entity_t* ktr_mp_view_nearest_item(const ktr_remote_items_t* items, ktr_vec2_t at, float reach2) {
    // Every used record with a nonzero id qualifies; only distance decides.
    return nearest(items, at, reach2, [](const ktr_remote_entity_t&) { return true; });
}

// Checks run in a fixed order and the first hit wins regardless of distance: an item 19 units away
// (361 < 384) is prompted over an NPC 5 units away. Names longer than text holds are cut by
// snprintf.
bool ktr_mp_view_prompt(const ktr_world_view_remote_t& r, const ktr_camera_t& c, ktr_vec2_t at) {
    char text[64];
    if (const ktr_remote_entity_t* item = ktr_mp_view_nearest_item(r.items, at, kPickupPromptReach2)) {
        const ktr_item_def_t* def = ktr_item_lookup(static_cast<uint16_t>(item->item_def));
        std::snprintf(text, sizeof text, "Pick up %s", def && def->name && def->name[0] ? def->name : "item");
        ktr_world_view_prompt_at(c, text, pos_of(*item));
        return true;
    }
    // Downed NPCs never get a talk prompt.
    if (const ktr_remote_entity_t* npc = nearest(r.npcs, at, kTalkReach2, [](const ktr_remote_entity_t& n) {
            return !(n.state & KTR_ENTITY_STATE_DOWN);
        })) {
        std::snprintf(text, sizeof text, "Talk to %s", npc->name_len > 0 ? npc->name : "stranger");
        ktr_world_view_prompt_at(c, text, pos_of(*npc));
        return true;
    }
    // Only downed zombies not yet searched qualify.
    if (const ktr_remote_entity_t* corpse = nearest(r.zombies, at, kTalkReach2, [](const ktr_remote_entity_t& z) {
            return (z.state & KTR_ENTITY_STATE_DOWN) && !z.searched;
        })) {
        ktr_world_view_prompt_at(c, "Search Zombie", pos_of(*corpse));
        return true;
    }
    // Another player right beside: E asks the server to open a trade.
    if (const uint32_t id = ktr_interp_closest_entity_within(r.players, at, KTR_MP_TRADE_REACH); id != 0) {
        const ktr_interp_slot_t* s = ktr_interp_find(r.players, id);
        ktr_interp_pose_t pose{};
        // The closest player must also be sampleable at sample_ms; otherwise there is no trade
        // prompt and the call returns false.
        if (s && ktr_interp_sample(r.players, id, r.sample_ms, &pose)) {
            std::snprintf(text, sizeof text, "Trade with %s", s->name_len > 0 ? s->name : "player");
            ktr_world_view_prompt_at(c, text, pose.pos);
            return true;
        }
    }
    return false;
}
