// Declarations are added with the ec161 exports.
#pragma once
