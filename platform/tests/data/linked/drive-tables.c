/*
 * The data tables of a small legacy drive library, in the layout the drive
 * libraries export. drive-tables.dll beside this file was linked from it
 * once, so the readers are proven on a real linker's output; the tests
 * never need the cross-compiler. To link it again (Debian package
 * gcc-mingw-w64-i686):
 *
 *   i686-w64-mingw32-gcc -std=c99 -O0 -shared -nostdlib -Wl,--no-insert-timestamp \
 *       -Wl,-e,0 -Wl,--image-base,0x10000000 -o drive-tables.dll drive-tables.c
 *
 * Texts are Windows-1252 (the octal escapes).
 */

#define EXPORT __declspec(dllexport)

/* With the 4-byte pointers and ints of the i686 target, the number in each unused field's name is
   its byte offset. The double falls on offset 72 and a row takes 96 bytes. Adding, dropping or
   widening a field moves all that follow it, and the tables would no longer have the layout that
   readers expect. */
typedef struct {
    const char* identifier;
    int number;
    int nameIndex;
    int unused12;
    int valueFirst;
    int valueCount;
    int textFirst;
    int textCount;
    int unused32;
    int unused36;
    int dataType;
    int access;
    int isArray;
    int arraySize;
    int flag17Source;
    const char* unit;
    int decimals;
    int unused68;
    double conversion;
    int openMax;
    int openMin;
    int listed;
    int unused92;
} FacParam;

typedef struct {
    int unused0;
    int kind;
    int block1;
    int lcpAccess;
    int block2;
    int flag18Source;
    int block3;
} FacLcpAccess;

typedef struct {
    const char* name;
    const char* description;
} FacNameEntry;

/* The names pointer carries no length. Each language's array must therefore have an entry for
   every nameIndex used in sFacParam, here 0 to 2. */
typedef struct {
    const char* language;
    const FacNameEntry* names;
} FacParamName;

typedef struct {
    int unused0;
    const char* text;
} FacFieldsName;

typedef struct {
    const char* name;
    int value;
} FacAppVar;

typedef struct {
    int value;
    int nameBase;
    int unused8;
} FacTextField;

typedef struct {
    int groupNumber;
    int unused4;
    const char* groupName;
} FacGroup;

/* Four ints put the double at offset 16, so a row takes 24 bytes without padding. */
typedef struct {
    int typeKey;
    int deviceKey;
    int variant;
    int which;
    double value;
} FacValue;

typedef struct {
    const char* name;
    int unused4;
} FacOrrinType;

/* The valueFirst and valueCount pairs 0 and 3, 3 and 3, 6 and 4 divide the ten rows of sFacValues
   without gap or overlap. A row inserted there shifts valueFirst for the parameters after it. */
EXPORT const FacParam sFacParam[] = {
    {"B_EDIT_SETUP", 4, 0, 0, 0, 3, 0, 0, 0, 0, 5, 1, 0, 0, 0, "", 0, 0, 1.0, 0, 0, 1, 0},
    {"B_LANGUAGE", 1, 1, 0, 3, 3, 0, 2, 0, 0, 5, 1, 0, 0, 1, "", 0, 0, 1.0, 0, 0, 1, 0},
    {"B_MAX_REFERENCE", 205, 2, 0, 6, 4, 0, 0, 0, 0, 4, 0, 1, 3, 0, "Hz", 2, 0, 100.0, 1, 1, 1, 0},
};
/* Written by hand, like the other counts, so it must change together with its table. */
EXPORT const unsigned short wNoOfFacParam = 3;

/* Has as many rows as sFacParam and no exported count of its own. The lcpAccess values all differ,
   so a row read from the wrong place shows. */
EXPORT const FacLcpAccess sFacLcpAccess[] = {
    {0, 1, 0, 11, 0, 0, 0},
    {0, 2, 0, 12, 0, 1, 0},
    {0, 3, 0, 13, 0, 0, 0},
};

static const FacNameEntry englishNames[] = {
    {"Edit setup", "Selects the setup to edit."},
    {"Language", "Language of the display."},
    {"Max. reference", "Highest reference."},
};
/* In the same order as englishNames, since one nameIndex serves both languages. Octal escapes end
   after three digits; a hex escape in "H\366chster" would swallow the c that follows. In
   Windows-1252, \344 is ä, \366 is ö and \337 is ß. */
static const FacNameEntry germanNames[] = {
    {"Satz bearbeiten", "W\344hlt den Satz."},
    {"Sprache", "Sprache der Anzeige."},
    {"Max. Sollwert", "H\366chster Sollwert \337."},
};
EXPORT const FacParamName sFacParamName[] = {
    {"English", englishNames},
    {"Deutsch", germanNames},
};
EXPORT const unsigned short wNoOfFacParamName = 2;

/* Goes in pairs, the English text and then the German one, in the order of the languages in
   sFacParamName. */
EXPORT const FacFieldsName sFacFieldsName[] = {
    {0, "English"},
    {0, "Englisch"},
    {0, "German"},
    {0, "Deutsch"},
};
EXPORT const unsigned short wNoOfFacFieldsName = 4;

EXPORT const FacAppVar sFacAppVar[] = {
    {"APP_IMIN_SETUP_NO", 1},
    {"APP_IMAX_SETUP_NO", 4},
};
EXPORT const unsigned short wNoOfFacAppVar = 2;

EXPORT const char* const sFacIdent[] = {"Orrin 7300"};

/* Both rows have nameBase 0 and differ only in value, so nameBase alone does not tell their texts
   apart. */
EXPORT const FacTextField sFacTextFields[] = {
    {0, 0, 0},
    {1, 0, 0},
};
EXPORT const unsigned short wNoOfFacTextFields = 2;

EXPORT const FacGroup sFacGroups[] = {
    {0, 0, "Operation"},
    {2, 0, "References"},
};
EXPORT const unsigned short wNoOfFacGroups = 2;

/* No count is exported; the ranges in sFacParam show how far the table goes. The last parameter
   has four rows because which 0 occurs twice, with 50.0 for typeKey 0 and 60.0 for typeKey 1. */
EXPORT const FacValue sFacValues[] = {
    {0, 0, 0, 0, 1.0},
    {0, 0, 0, 1, 1.0},
    {0, 0, 0, 2, 4.0},
    {0, 0, 0, 0, 0.0},
    {0, 0, 0, 1, 0.0},
    {0, 0, 0, 2, 1.0},
    {0, 0, 0, 0, 50.0},
    {1, 0, 0, 0, 60.0},
    {0, 0, 0, 1, 0.0},
    {0, 0, 0, 2, 1000.0},
};

EXPORT const FacOrrinType sFacOrrinType[] = {
    {"ANY", 0},
    {"7302", 0},
};
EXPORT const unsigned short wNoOfFacOrrinType = 2;

EXPORT const char* const sFacDeviceTypes[] = {"ANY", "380-480V"};
EXPORT const unsigned short wNoOfFacDeviceTypes = 2;
