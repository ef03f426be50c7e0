#include "game/render.hpp"

#include "base/fatal.hpp"

namespace game::render {

void send(const RenderSender& sender, RenderCommand command) {
  if (!sender.send(std::move(command))) base::fatal("the render thread is gone: render command not delivered");
}

}  // namespace game::render
