// A program that fills a candidate list itself must not compile: to its users the list is
// read-only. Compiled once per filling call, chosen by TORSO_FILL; 0 only reads the list and
// must compile.
#include <vornalt_torso_kinematics/arm/ik.hpp>

namespace arm = vornalt_torso_kinematics::arm;

int main() {
  arm::CandidateList list = arm::enumerate_candidates(arm::kDefaultLeft, {0.6, 0.5, 0.6});
  const arm::IkCandidate candidate{};
#if TORSO_FILL == 1
  list.push_back(candidate);
#elif TORSO_FILL == 2
  list.slot() = candidate;
#elif TORSO_FILL == 3
  list.commit();
#elif TORSO_FILL == 4
  list.truncate(0);
#elif TORSO_FILL == 5
  list[0] = candidate;
#endif
  return static_cast<int>(list.size() + list.empty()) + static_cast<int>(candidate.theta_a);
}
