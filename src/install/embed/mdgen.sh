#!/usr/bin/env bash
# mdgen.sh: converts Markdown files to HTML with the markdown command.
#
#   bash mdgen.sh --dir docs          docs/*.md  -> docs/html/*.html
#   bash mdgen.sh --file notes.md     notes.md   -> notes.html
#   bash mdgen.sh --install --dir .   installs the markdown command first

usage() {
	cat <<'USAGE'
Usage: bash mdgen.sh [OPTIONS]

Converts Markdown (.md) files to HTML with the markdown command.

Options:
  -d, --dir=DIRECTORY   convert every .md file in DIRECTORY into DIRECTORY/html/
  -f, --file=FILE       convert FILE into a .html file beside it
                        (takes precedence over --dir)
  -i, --install         install the markdown command first
                        (needs administrator rights)
  -h, --help            show this help

Examples:
  bash mdgen.sh -d docs
  bash mdgen.sh -f docs/index.md
USAGE
}

dir="."
file=""
install=0

while [ $# -gt 0 ]; do
	case "$1" in
		-d|--dir)
			dir="$2"
			shift 2 || shift
			;;
		-f|--file)
			file="$2"
			shift 2 || shift
			;;
		--dir=*)
			dir="${1#*=}"
			shift
			;;
		--file=*)
			file="${1#*=}"
			shift
			;;
		-i|--install)
			install=1
			shift
			;;
		-h|--help)
			usage
			exit 1
			;;
		*)
			echo "Unknown parameter: $1"
			usage
			exit 1
			;;
	esac
done

if [ "$install" -eq 1 ]; then
	echo "Installing the markdown command..."
	sudo=""
	[ "$(id -u)" -ne 0 ] && sudo="sudo"
	if ! { $sudo apt-get update && $sudo apt-get install -y markdown; }; then
		echo "Unable to install the markdown command."
		exit 1
	fi
fi

if [ -z "$file" ] && [ "$dir" = "." ]; then
	usage
	exit 1
fi

if ! command -v markdown >/dev/null 2>&1; then
	echo "The markdown command is not installed: run again with --install."
	exit 1
fi

# convert SOURCE TARGET
convert() {
	if ! markdown "$1" > "$2"; then
		rm -f "$2"
		echo "Failed to convert $1"
		exit 1
	fi
	echo "Converted $1 -> $2"
}

if [ -n "$file" ]; then
	if [ ! -f "$file" ]; then
		echo "File not found: $file"
		exit 1
	fi
	convert "$file" "${file%.*}.html"
	exit 0
fi

if [ ! -d "$dir" ]; then
	echo "Directory not found: $dir"
	exit 1
fi

shopt -s nullglob
sources=("${dir%/}"/*.md)
if [ ${#sources[@]} -eq 0 ]; then
	echo "No .md files found in $dir"
	exit 0
fi

mkdir -p "${dir%/}/html"
for src in "${sources[@]}"; do
	name=$(basename "$src" .md)
	convert "$src" "${dir%/}/html/$name.html"
done
