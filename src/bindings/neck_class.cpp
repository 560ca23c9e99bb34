// VornaltNeckKinematics: yaw-pitch-roll kinematics of the head.

#include <array>
#include <optional>
#include <variant>

#include <vornalt_torso_kinematics/bindings/classes.hpp>
#include <vornalt_torso_kinematics/bindings/method.hpp>
#include <vornalt_torso_kinematics/neck/neck.hpp>

namespace vornalt_torso_kinematics::bindings {
namespace {

// Constructor without parameters: `construct` stores the default NeckState this returns in the
// instance from `tp_alloc`; a constructor must declare no failure.
struct New {
  static constexpr Declaration declared{.name = "__new__", .kind = MethodKind::constructor};
  static NeckState run() { return {}; }
};

struct Fk {
  static constexpr Declaration declared{
      .name = "fk",
      .kind = MethodKind::instance_method,
      .parameters = {"joints"},
      .doc =
          "Forward kinematics. `joints = [yaw, pitch, roll]` in radians.\n"
          "Returns the 3×3 rotation matrix of the head frame in the body frame."};
  // The NeckState is the receiver's state and goes unused; the converter for `std::array<double,
  // 3>` fills `joints`, and its TypeError is renamed after "joints".
  static Mat3 run(NeckState /* stateless */, const std::array<double, 3>& joints) {
    return neck::fk({joints[0], joints[1], joints[2]});
  }
};

struct Ik {
  static constexpr Declaration declared{
      .name = "ik",
      .kind = MethodKind::instance_method,
      .parameters = {"r"},
      .failure = {&PyExc_ValueError, neck::GimbalLock::message},
      .doc =
          "Inverse kinematics. `r` is a 3×3 rotation matrix (row-major).\n"
          "Returns `(yaw, pitch, roll)` in radians.\n\n"
          "Raises `ValueError` near gimbal lock (|pitch| ≈ π/2). The neck's\n"
          "pitch range is well under that limit in practice."};
  // Any IkResult other than a JointTriple becomes nullopt, which `result_of` turns into ValueError
  // with GimbalLock's message; the declared failure is why the result must be optional.
  static std::optional<neck::JointTriple> run(NeckState /* stateless */, const Mat3& r) {
    const neck::IkResult outcome = neck::ik(r);
    if (const auto* joints = std::get_if<neck::JointTriple>(&outcome)) return *joints;
    return std::nullopt;
  }
};

// Arrays rather than bare macros, so that ClassNames can take them as template arguments.
constexpr char kName[] = TORSO_NECK_CLASS;
constexpr char kQualifiedName[] = TORSO_MODULE_NAME "." TORSO_NECK_CLASS;

using Neck = PublishedClass<ClassNames<kName, kQualifiedName>, New, Fk, Ik>;

}  // namespace

// Defines `neck_spec`, the neck's stub entries (linked into the registries by stubs.cpp) and
// `create_neck_type()`, which module.cpp calls through `add_class`.
TORSO_PUBLISH_CLASS(neck, Neck)

}  // namespace vornalt_torso_kinematics::bindings
