// The names the module publishes, as Python sees them.
#pragma once

#define TORSO_MODULE_NAME "vornalt_torso_kinematics"
#define TORSO_ARM_CLASS "VornaltArmKinematics"
#define TORSO_NECK_CLASS "VornaltNeckKinematics"
