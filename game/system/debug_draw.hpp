// game/system/debug_draw.hpp
// The two systems that turn the shared debug-draw record (base/debug_draw.hpp) into meshes for
// the renderer: the debug lines every frame, aged as they are drawn, and the simulation view's
// points in frames that hand a step to the plant worker. Both hold the record's lock for the
// whole build and send, so no line added by the worker meanwhile is aged unseen. Game thread.
#pragma once

#include "base/debug_draw.hpp"
#include "game/ecs.hpp"
#include "game/render.hpp"
#include "mesh/geometry.hpp"

namespace game::system::debug_draw {

// Uploads the current lines as a line-list mesh for `lines_entity` (an empty mesh when there are
// none), counting each line's frames down and removing those at 0 or below after drawing them.
void update(base::debug_draw::Shared& shared, ecs::Entity lines_entity, const render::RenderSender& render_tx);

// Uploads the points as quads (four vertices at the point, told apart by their uv) for
// `view_entity` and empties the point list.
void update_simulation(base::debug_draw::Shared& shared, ecs::Entity view_entity,
                       const render::RenderSender& render_tx);

namespace detail {

// Appends one line: both ends with the normal (dz, 0, -dx) of d = start - end.
void add_line(mesh::DefaultGeometry& mesh, const base::debug_draw::DebugLine& line);
// Appends one point's quad.
void add_point(mesh::DefaultGeometry& mesh, const base::debug_draw::DebugPoint& point);

}  // namespace detail

}  // namespace game::system::debug_draw
