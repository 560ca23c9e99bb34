// How each kind of value crosses the module boundary: the converter that reads it from an
// argument (`from`), the converter that makes a new object of it as a result (`to`), the
// Python object of a parameter default (`object`), and its type as the stubs write it, as a
// parameter (`input`) and as a return value (`output`). A kind without one of these is never
// used that way; a method declared with it does not build.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <vornalt_torso_kinematics/arm/geometry.hpp>
#include <vornalt_torso_kinematics/bindings/classes.hpp>
#include <vornalt_torso_kinematics/bindings/frame.hpp>
#include <vornalt_torso_kinematics/bindings/names.hpp>
#include <vornalt_torso_kinematics/bindings/stubs.hpp>
#include <vornalt_torso_kinematics/neck/neck.hpp>

namespace vornalt_torso_kinematics::bindings {

/* ---------------------------------------------------------------------------------------- */
/* Instances                                                                                 */

// What an instance of each class holds, the class it belongs to, and how the state is read
// from a receiver and written into a new instance.
template <typename State>
struct Instance;

template <>
struct Instance<arm::SphericalLinkGeometry> {
  using Object = ArmObject;
  static PyTypeObject* type() { return process.arm_type; }
  static const arm::SphericalLinkGeometry& state(PyObject* self) {
    return ArmObject_CAST(self)->geometry;
  }
  static void init(PyObject* self, const arm::SphericalLinkGeometry& geometry) {
    ArmObject_CAST(self)->geometry = geometry;
  }
};

template <>
struct Instance<NeckState> {
  using Object = NeckObject;
  static PyTypeObject* type() { return process.neck_type; }
  static NeckState state(PyObject* /* stateless */) { return {}; }
  static void init(PyObject* /* stateless */, NeckState /* nothing to hold */) {}
};

/* ---------------------------------------------------------------------------------------- */
/* Values                                                                                    */

template <typename T>
struct Value;

// The stub type of one of Python's builtin scalar types, by its name.
template <const char* name>
struct Builtin {
  static stubs::TypeInfo input() { return stubs::builtin(name); }
  static stubs::TypeInfo output() { return input(); }
};

inline constexpr char kFloat[] = "float";
inline constexpr char kBool[] = "bool";
inline constexpr char kStr[] = "str";

template <>
struct Value<double> : Builtin<kFloat> {
  static bool from(PyObject* object, double* out) { return convert_float(object, out); }
  static PyObject* to(double value) { return float_result(value); }
  static PyObject* object(double value) { return PyFloat_FromDouble(value); }
};

template <>
struct Value<bool> : Builtin<kBool> {
  static bool from(PyObject* object, bool* out) { return convert_bool(object, out); }
  static PyObject* to(bool value) { return bool_result(value); }
  static PyObject* object(bool value) { return PyBool_FromLong(value); }
};

// A str argument, seen as its UTF-8 bytes while the call lasts.
template <>
struct Value<std::string_view> : Builtin<kStr> {
  static bool from(PyObject* object, std::string_view* out) { return convert_string(object, out); }
};

// A fixed number of Element values: any sequence going in, a list coming out.
template <typename Element>
struct ListOf {
  static stubs::TypeInfo input() {
    return stubs::generic("typing.Sequence", {Value<Element>::input()}, "typing");
  }
  static stubs::TypeInfo output() {
    return stubs::generic("builtins.list", {Value<Element>::output()}, "builtins");
  }
};

template <>
struct Value<Vec3> : ListOf<double> {
  static bool from(PyObject* object, Vec3* out) { return convert_vector(object, out); }
  static PyObject* to(const Vec3& value) { return vector_result(value); }
};

// The neck's joint angles, in order.
template <>
struct Value<std::array<double, 3>> : ListOf<double> {
  static bool from(PyObject* object, std::array<double, 3>* out) {
    return convert_triple(object, out);
  }
};

// Three rows of three floats.
template <>
struct Value<Mat3> : ListOf<Vec3> {
  static bool from(PyObject* object, Mat3* out) { return convert_matrix(object, out); }
  static PyObject* to(const Mat3& value) { return matrix_result(value); }
};

template <>
struct Value<JointPair> {
  static PyObject* to(const JointPair& value) { return pair_result(value); }
  static stubs::TypeInfo output() {
    return stubs::generic("tuple", {Value<double>::output(), Value<double>::output()}, nullptr);
  }
};

// An optional joint pair: None, or a tuple of exactly two floats.
template <>
struct Value<std::optional<JointPair>> {
  static bool from(PyObject* object, std::optional<JointPair>* out) {
    return convert_optional_pair(object, out);
  }
  // Only "no pair" is ever a default.
  static PyObject* object(const std::optional<JointPair>& /* always empty */) {
    return Py_NewRef(Py_None);
  }
  static stubs::TypeInfo input() {
    return stubs::generic("typing.Optional", {Value<JointPair>::output()}, "typing");
  }
};

template <>
struct Value<neck::JointTriple> {
  static PyObject* to(const neck::JointTriple& value) {
    return triple_result({value.yaw, value.pitch, value.roll});
  }
  static stubs::TypeInfo output() {
    const stubs::TypeInfo angle = Value<double>::output();
    return stubs::generic("tuple", {angle, angle, angle}, nullptr);
  }
};

// An arm's geometry comes out as a new arm holding it.
template <>
struct Value<arm::SphericalLinkGeometry> {
  static PyObject* to(const arm::SphericalLinkGeometry& geometry) {
    using Arm = Instance<arm::SphericalLinkGeometry>;
    PyObject* self = Arm::type()->tp_alloc(Arm::type(), 0);
    if (self == nullptr) return api_failure();
    Arm::init(self, geometry);
    return self;
  }
  static stubs::TypeInfo output() { return stubs::module_class(TORSO_ARM_CLASS); }
};

template <>
struct Value<NeckState> {
  static stubs::TypeInfo output() { return stubs::module_class(TORSO_NECK_CLASS); }
};

}  // namespace vornalt_torso_kinematics::bindings
