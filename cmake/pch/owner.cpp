// The one file of a precompiled header's owner target (cmake/Tamarisk.cmake): the header is
// compiled for the owner, and the targets of its kind reuse it.
