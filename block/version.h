#pragma once
// The module's version numbers, used by the version resource.
#define OSTREL_FILE_VERSION 1, 0, 0, 1
#define OSTREL_PRODUCT_VERSION 1, 0, 0, 0
#define OSTREL_LANGUAGE_GERMAN 0x0407
#define OSTREL_CODEPAGE_ANSI 1252
