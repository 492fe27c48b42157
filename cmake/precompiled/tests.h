// The test programs: everything the libraries use, and GoogleTest. Not Qt Test: it reads a macro
// whose value is the folder of each test program, and a header compiled with one value is refused
// by the others.
#pragma once
#include "gui.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>
