// game/objects/seed_marker.hpp
// The marker of the entity that shows a sown seed until the plant worker has planted it: every
// such entity is queued for removal at the next day change. Not saved. Used on the game thread.
#pragma once

namespace game::objects {

struct SeedMarker {};

}  // namespace game::objects
