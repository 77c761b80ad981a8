#!/bin/sh
# Fails when a portable source (any C/C++ file outside a win32/ folder of the
# module's folders) includes a Windows header.
root=$1
found=$(find "$root/block" "$root/framework" "$root/plc" \
          -path '*/win32' -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
        xargs grep -lE '#[[:space:]]*include[[:space:]]*[<"](windows|winbase|winuser|winreg|windef|winnt|winsock2?)\.h' 2>/dev/null)
if [ -n "$found" ]; then
  echo "Windows headers in portable sources:"
  echo "$found"
  exit 1
fi
exit 0
