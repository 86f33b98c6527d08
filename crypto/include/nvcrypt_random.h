// Declarations are added with the random exports.
#pragma once
