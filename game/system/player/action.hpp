// game/system/player/action.hpp
// What a hotbar slot does when it is used: the interface the hotbar's actions implement (sowing,
// building, casting). Actions run on the game thread inside the interaction system.
#pragma once

namespace game::system::player::action {

class Action {
 public:
  virtual ~Action() = default;
};

}  // namespace game::system::player::action
