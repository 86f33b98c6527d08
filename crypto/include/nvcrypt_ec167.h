// Declarations are added with the ec167 exports.
#pragma once
