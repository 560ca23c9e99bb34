// VornaltArmKinematics: one arm's geometry and its kinematic queries.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <vornalt_torso_kinematics/arm/fk.hpp>
#include <vornalt_torso_kinematics/arm/geometry_json.hpp>
#include <vornalt_torso_kinematics/arm/ik.hpp>
#include <vornalt_torso_kinematics/bindings/classes.hpp>
#include <vornalt_torso_kinematics/bindings/method.hpp>

namespace vornalt_torso_kinematics::bindings {
namespace {

using arm::SphericalLinkGeometry;
using Geometry = const SphericalLinkGeometry&;

// Short names for the three kinds a Declaration carries, which keep each declaration below
// compact.
constexpr MethodKind kConstructor = MethodKind::constructor;
constexpr MethodKind kStatic = MethodKind::static_method;
constexpr MethodKind kInstance = MethodKind::instance_method;

// The failure declared by the forward queries, whose run answers with an empty optional when the
// loop does not close; the message is the one that arm::LoopNotClosed holds.
constexpr Failure kLoopNotClosed{&PyExc_RuntimeError, arm::LoopNotClosed::message};
// Declared by ik and ik_from_direction only; the reachability checks built on them declare no
// failure and answer False instead.
constexpr Failure kUnreachable{&PyExc_RuntimeError,
                               "Target orientation is outside the spherical 5-bar workspace."};

/* ---------------------------------------------------------------------------------------- */
/* Construction                                                                              */

struct New {
  // The parameter names follow the order of run's arguments, and the doc string is what Python
  // shows for the constructor.
  static constexpr Declaration declared{
      .name = "__new__",
      .kind = kConstructor,
      .parameters = {"arm_arc", "coupler_arc", "mirror"},
      .doc =
          "Create an arm with explicit geometry parameters.\n\n"
          "- `arm_arc`: arc length (radians) of each input arm.\n"
          "- `coupler_arc`: arc length (radians) of each coupler segment.\n"
          "- `mirror`: when true, mirror the arm across the YZ plane (right arm)."};
  // One default per parameter, all taken from the default left arm, so every argument may be left
  // out: with no arguments the arm gets the default left arm's arcs and mirror flag.
  static constexpr std::tuple defaults{arm::kDefaultLeft.arm_arc, arm::kDefaultLeft.coupler_arc,
                                       arm::kDefaultLeft.mirror};
  static SphericalLinkGeometry run(double arm_arc, double coupler_arc, bool mirror) {
    // The branch is not a parameter, so every arm made here takes the default left arm's branch.
    return {arm_arc, coupler_arc, arm::kDefaultLeft.branch, mirror};
  }
};

struct DefaultLeft {
  static constexpr Declaration declared{
      .name = "default_left", .kind = kStatic, .doc = "Build the default left-arm geometry."};
  static SphericalLinkGeometry run() { return arm::kDefaultLeft; }
};

struct DefaultRight {
  static constexpr Declaration declared{
      .name = "default_right",
      .kind = kStatic,
      .doc = "Build the default right-arm geometry (mirror of left)."};
  static SphericalLinkGeometry run() { return arm::kDefaultRight; }
};

// A new arm with the geometry that a JSON record describes.
struct FromJson {
  static constexpr Declaration declared{
      .name = "from_json",
      .kind = kStatic,
      .parameters = {"json"},
      .failure = Failure(&PyExc_ValueError),
      .doc = "Build the arm from a JSON string matching `SphericalLinkGeometry`."};
  // Answers with the decoded geometry, or with no arm and a Python exception set.
  static std::optional<SphericalLinkGeometry> run(std::string_view json) {
    const arm::DecodeResult decoded = arm::decode_geometry(json);
    if (const auto* geometry = std::get_if<SphericalLinkGeometry>(&decoded)) return *geometry;
    const auto* error = std::get_if<arm::DecodeError>(&decoded);
    // PyErr_NoMemory sets MemoryError and returns null; fails discards that null, so a single
    // return both raises and yields no arm.
    if (error == nullptr) return fails(PyErr_NoMemory());  // the record may be valid
    // The message may quote the record's own text, NUL characters included, and be as long.
    std::string message;
    // Building the message allocates, and a std::bad_alloc must not escape into the interpreter,
    // so it becomes a MemoryError instead.
    try {
      message = "Invalid arms.json: " + error->message;
    } catch (const std::bad_alloc&) {
      return fails(PyErr_NoMemory());
    }
    // The size is passed explicitly so that NUL characters survive. "replace" turns any invalid
    // UTF-8 from the quoted record into U+FFFD rather than failing the decode.
    const Owned text(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return fails(api_failure());
    // PyErr_SetObject takes its own reference to the text, which Owned then releases; the
    // exception raised is ValueError(text).
    PyErr_SetObject(PyExc_ValueError, text.get());
    return std::nullopt;
  }

  // No arm, the error raised by `raised` standing.
  static std::nullopt_t fails(PyObject* /* raised: always null */) { return std::nullopt; }
};

/* ---------------------------------------------------------------------------------------- */
/* Geometry accessors                                                                        */

struct ArmArc {
  // The accessors take no parameters and read the geometry stored in the instance.
  static constexpr Declaration declared{.name = "arm_arc", .kind = kInstance};
  static double run(Geometry arm) { return arm.arm_arc; }
};

struct CouplerArc {
  static constexpr Declaration declared{.name = "coupler_arc", .kind = kInstance};
  static double run(Geometry arm) { return arm.coupler_arc; }
};

struct Mirror {
  static constexpr Declaration declared{.name = "mirror", .kind = kInstance};
  static bool run(Geometry arm) { return arm.mirror; }
};

/* ---------------------------------------------------------------------------------------- */
/* Forward queries                                                                           */

constexpr std::array<const char*, kMaxParameters> kJoints{"theta_a", "theta_b"};

// A forward query: the member of the forward solution that it answers with, or none when the
// loop does not close.
template <auto member>
struct ForwardQuery {
  // Every forward query shares the two joint parameters and the loop-closure failure, so a query
  // supplies only its name and doc.
  static constexpr Declaration declare(const char* name, const char* doc) {
    return {.name = name,
            .kind = kInstance,
            .parameters = kJoints,
            .failure = kLoopNotClosed,
            .doc = doc};
  }

  // The return type is an optional of the chosen member's type. For Fk, member is
  // &FkSolution::rotation, so a closed loop answers with the rotation and an open one with an
  // empty optional.
  static auto run(Geometry arm, double theta_a, double theta_b) {
    const arm::FkResult outcome = arm::forward_kinematics(arm, theta_a, theta_b);
    const auto* solution = std::get_if<arm::FkSolution>(&outcome);
    // Both branches of the conditional become that same optional type, and std::nullopt converts
    // to it.
    return solution != nullptr ? std::optional((*solution).*member) : std::nullopt;
  }
};

struct Fk : ForwardQuery<&arm::FkSolution::rotation> {
  static constexpr Declaration declared =
      declare("fk",
              "Forward kinematics: `(θ_A, θ_B)` → 3×3 rotation of the end-effector.\n"
              "Raises `RuntimeError` when the loop fails to close (target joint\n"
              "pair is outside the workspace).");
};

// It answers with a member of the same forward solution as fk, so it fails for exactly the joint
// pairs that fk fails for.
struct Direction : ForwardQuery<&arm::FkSolution::v_3> {
  static constexpr Declaration declared =
      declare("direction",
              "Forward kinematics that returns just the end-effector pointing\n"
              "direction (the third column of the FK rotation, equal to `v_3`).");
};

// No failure is declared: an open loop is answered with False, not an exception.
struct IsReachableJoints {
  static constexpr Declaration declared{
      .name = "is_reachable_joints",
      .kind = kInstance,
      .parameters = kJoints,
      .doc = "Whether `(θ_A, θ_B)` lands inside the workspace (loop closes)."};
  // Only whether the loop closes: the closure test, without the coupler joint and the frame.
  static bool run(Geometry arm, double theta_a, double theta_b) {
    return arm::loop_closes(arm, theta_a, theta_b);
  }
};

/* ---------------------------------------------------------------------------------------- */
/* Inverse queries                                                                           */

struct Ik {
  static constexpr Declaration declared{
      .name = "ik",
      .kind = kInstance,
      .parameters = {"r_target"},
      .failure = kUnreachable,
      .doc =
          "Inverse kinematics: 3×3 rotation → `(θ_A, θ_B)`.\n"
          "Raises `RuntimeError` when the target orientation isn't reachable."};
  // The optional from the solver passes through unchanged, and an empty one is reported as
  // kUnreachable.
  static std::optional<JointPair> run(Geometry arm, const Mat3& r_target) {
    return arm::inverse_kinematics(arm, r_target);
  }
};

struct IkFromDirection {
  static constexpr Declaration declared{
      .name = "ik_from_direction",
      .kind = kInstance,
      .parameters = {"v3", "near"},
      .failure = kUnreachable,
      .doc =
          "Inverse kinematics from just the end-effector pointing direction\n"
          "(3-vector, automatically normalized). When multiple `(θ_A, θ_B)`\n"
          "branches reach the same direction, `near` (an optional current\n"
          "joint pair) picks the closest one; otherwise the smallest-norm\n"
          "solution wins."};
  // near defaults to an empty optional, so ik_from_direction(v3) is a valid call, and Found counts
  // only v3 as required.
  static constexpr std::tuple defaults{std::optional<JointPair>()};
  static std::optional<JointPair> run(Geometry arm, const Vec3& v3,
                                      const std::optional<JointPair>& near) {
    return arm::inverse_kinematics_from_direction(arm, v3, near);
  }
};

// Whether inverse query Q finds a joint pair for the arguments that it requires (any other
// takes its default): Q's parameters up to its first default, its answer reduced to yes or no.
template <typename Q, typename Indices = std::make_index_sequence<Method<Q>::required>>
struct Found;

template <typename Q, std::size_t... I>
struct Found<Q, std::index_sequence<I...>> {
  // I... runs over the required parameters only. For IkFromDirection, required is 1, so the
  // declaration lists just "v3".
  static constexpr Declaration declare(const char* name, const char* doc) {
    return {
        .name = name, .kind = kInstance, .parameters = {Q::declared.parameters[I]...}, .doc = doc};
  }

  // Each argument has the type of the matching parameter of Q, so conversions are the same as in
  // Q's own binding.
  static bool run(Geometry arm, const typename Method<Q>::template Parameter<I>&... arguments) {
    // std::apply unpacks Q's defaults into this lambda after the required arguments. For example,
    // is_reachable_direction(v3) calls IkFromDirection::run(arm, v3, std::optional<JointPair>()).
    const auto query = [&](const auto&... defaults) {
      return Q::run(arm, arguments..., defaults...);
    };
    // Only whether a joint pair was found is kept, which is why no failure is declared here.
    return std::apply(query, Method<Q>::defaults()).has_value();
  }
};

struct IsReachableOrientation : Found<Ik> {
  static constexpr Declaration declared = declare(
      "is_reachable_orientation", "Whether `r_target` is on the reachable manifold (IK succeeds).");
};

struct IsReachableDirection : Found<IkFromDirection> {
  static constexpr Declaration declared =
      declare("is_reachable_direction",
              "Whether the pointing direction `v3` (3-vector, auto-normalized)\n"
              "is on the reachable manifold.");
};

// Both are arrays with static storage, so their addresses can serve as ClassNames template
// arguments. The qualified name is the module name and the class name joined with a dot through
// literal concatenation.
constexpr char kName[] = TORSO_ARM_CLASS;
constexpr char kQualifiedName[] = TORSO_MODULE_NAME "." TORSO_ARM_CLASS;

using Arm =
    PublishedClass<ClassNames<kName, kQualifiedName>, New, DefaultLeft, DefaultRight, FromJson, Fk,
                   Ik, IkFromDirection, Direction, IsReachableJoints, IsReachableOrientation,
                   IsReachableDirection, ArmArc, CouplerArc, Mirror>;

}  // namespace

TORSO_PUBLISH_CLASS(arm, Arm)

}  // namespace vornalt_torso_kinematics::bindings
