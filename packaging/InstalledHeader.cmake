# Writes the installed copy of one library header: an include of a library folder
# ("stack/IdStack.h") becomes one under plovik/ ("plovik/stack/IdStack.h"), so that the
# installed headers need only the prefix's include/ on a consumer's path.
#   cmake -DSOURCE=<header> -DOUTPUT=<copy> -DFOLDERS=<folder|folder|...> -P InstalledHeader.cmake
file(READ ${SOURCE} text)
string(REGEX REPLACE "(#[ \t]*include[ \t]*\")(${FOLDERS})/" "\\1plovik/\\2/" text "${text}")
file(WRITE ${OUTPUT} "${text}")
