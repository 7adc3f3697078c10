#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick. Run once by hand when a
# picture changes; the PNG and ICO files are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
N='#C8C8C8'   # normal button colour
H='#FFFFFF'   # hover and pressed
BLUE='rgb(65,71,193)'

# Window and tray icon: a blue rounded square with a white V.
for s in 16 32 48 64 256; do
  convert -size ${s}x${s} xc:none -fill "$BLUE" -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $((s/5)),$((s/5))" \
    -fill white -font "$FONT" -pointsize $((s*3/4)) -gravity center -annotate +0+0 'V' logo_$s.png
done
convert logo_16.png logo_32.png logo_48.png logo_64.png logo_256.png logo.ico
cp logo_256.png logo.png
rm -f logo_16.png logo_32.png logo_48.png logo_64.png logo_256.png

# Title-bar logo.
convert -size 126x33 xc:none -fill "$BLUE" -draw "roundrectangle 0,4 24,28 5,5" \
  -fill white -font "$FONT" -pointsize 18 -draw "text 5,23 'V'" \
  -fill white -pointsize 17 -draw "text 31,23 'Vellmar'" kj_logo.png

# Message-box pictures, 30x30.
msg() {  # name colour glyph
  convert -size 60x60 xc:none -fill "$2" -draw "circle 30,30 30,2" \
    -fill white -font "$FONT" -pointsize 40 -gravity center -annotate +0+1 "$3" -resize 30x30 "$1"
}
msg msg_info.png "$BLUE" 'i'
msg msg_question.png '#E6A23C' '?'
msg msg_error.png '#D9363E' '×'

# Title-bar buttons, 18x18, drawn at 36x36 and scaled down.
btn() {  # base-name draw-commands
  local name=$1; shift
  convert -size 36x36 xc:none -stroke "$N" -strokewidth 3 -fill none "$@" -resize 18x18 "${name}.png"
  convert -size 36x36 xc:none -stroke "$H" -strokewidth 3 -fill none "$@" -resize 18x18 "${name}_hover.png"
}
btn kj_back -draw "polyline 22,6 10,18 22,30"
btn kj_refresh -draw "arc 6,6 30,30 -60,250" -draw "polyline 30,4 30,12 22,12"
btn kj_min -draw "line 6,18 30,18"
btn kj_max -draw "rectangle 6,6 30,30"
btn kj_restor -draw "rectangle 6,12 24,30" -draw "polyline 12,12 12,6 30,6 30,24 24,24"
btn kj_close -draw "line 7,7 29,29" -draw "line 29,7 7,29"
btn dl -draw "line 18,4 18,24" -draw "polyline 10,16 18,24 26,16" -draw "line 6,31 30,31"
mv dl.png download0.png; mv dl_hover.png download1.png
btn chk -draw "polyline 6,18 14,27 30,9"
mv chk.png jc1.png; mv chk_hover.png jc.png

# Status-bar network pictures, 24x24: signal bars, white when the network
# answers, grey with a red cross when it does not.
net() {  # name colour extra
  convert -size 24x24 xc:none -fill "$2" -draw "rectangle 3,16 6,21" -draw "rectangle 10,11 13,21" \
    -draw "rectangle 17,5 20,21" "${@:3}" "$1"
}
net kj_net.png '#FFFFFF'
net kj_net_1.png '#8C8C8C' -stroke '#E04040' -strokewidth 2 -draw "line 12,2 22,12" -draw "line 22,2 12,12"

# Switch button, off and on, 87x28 (grey and orange tracks, white knob).
convert -size 87x28 xc:none -fill '#5A5A5A' -draw "roundrectangle 0,0 86,27 13,13" \
  -fill white -draw "circle 14,14 14,3" btncheckoff1.png
convert -size 87x28 xc:none -fill '#FF8E35' -draw "roundrectangle 0,0 86,27 13,13" \
  -fill white -draw "circle 72,14 72,3" btncheckon1.png

# Close cross of the message popups, 15x15.
convert -size 30x30 xc:none -stroke '#CCCCCC' -strokewidth 4 -draw "line 6,6 24,24" -draw "line 24,6 6,24" \
  -resize 15x15 close.png

# Updater dialog backgrounds, 590x356 (the dialog's size): a dark card with
# rounded corners and a blue band along its top that fades downwards
# (offer and up-to-date pages); on the updating page the band is brighter
# towards the right.
convert -size 590x356 xc:none -fill '#262A33' -draw "roundrectangle 0,0 589,355 8,8" \
  \( -size 590x90 gradient:'#1E5FD9'-'#262A33' \) -geometry +0+0 -compose over -composite \
  \( -size 590x356 xc:none -fill white -draw "roundrectangle 0,0 589,355 8,8" \) -compose DstIn -composite \
  upbk2.png
convert -size 590x356 xc:none -fill '#262A33' -draw "roundrectangle 0,0 589,355 8,8" \
  \( \( -size 90x590 gradient:'#0076F5'-'#1E5FD9' -rotate 90 \) \
     \( -size 590x90 gradient:white-black \) -alpha off -compose CopyOpacity -composite \) \
  -geometry +0+0 -compose over -composite \
  \( -size 590x356 xc:none -fill white -draw "roundrectangle 0,0 589,355 8,8" \) -compose DstIn -composite \
  upbk.png

# Close button of the small windows, 15x15: a grey cross, white when hovered
# or pressed.
convert -size 30x30 xc:none -stroke '#9297A5' -strokewidth 3 -draw "line 6,6 24,24" -draw "line 24,6 6,24" \
  -resize 15x15 right_top_icon3.png
convert -size 30x30 xc:none -stroke '#FFFFFF' -strokewidth 3 -draw "line 6,6 24,24" -draw "line 24,6 6,24" \
  -resize 15x15 right_top_icon3_1.png

# Minimise, maximise and restore buttons of the game windows' title bars,
# 15x15, drawn like the close cross beside them: grey, white when hovered or
# pressed (the "_1" variant).
small() {  # name draw-commands
  local name=$1; shift
  convert -size 30x30 xc:none -stroke '#9297A5' -strokewidth 3 -fill none "$@" -resize 15x15 \
    -define png:exclude-chunks=date,time "${name}.png"
  convert -size 30x30 xc:none -stroke '#FFFFFF' -strokewidth 3 -fill none "$@" -resize 15x15 \
    -define png:exclude-chunks=date,time "${name}_1.png"
}
small right_top_icon1 -draw "line 5,15 25,15"
small right_top_icon2 -draw "rectangle 6,6 24,24"
small right_top_icon4 -draw "rectangle 5,11 19,25" -draw "polyline 11,11 11,5 25,5 25,19 19,19"

# The news tip's icon label (kept hidden), 20x20: a green disc with a white
# check mark.
convert -size 40x40 xc:none -fill '#3BB54A' -draw "circle 20,20 20,2" -stroke white -strokewidth 4 -fill none \
  -draw "polyline 11,21 18,28 30,13" -resize 20x20 -define png:exclude-chunks=date,time success.png

# In-game tool bar: a picture per tool button, 25x25 (drawn at 50x50 and
# scaled), grey-white and, on hover or when checked, the bar's blue.
tool() {  # base-name draw-commands
  local name=$1; shift
  convert -size 50x50 xc:none -stroke '#E6E6E6' -strokewidth 4 -fill none "$@" -resize 25x25 \
    -define png:exclude-chunks=date,time "${name}_normal.png"
  convert -size 50x50 xc:none -stroke '#01CBFD' -strokewidth 4 -fill none "$@" -resize 25x25 \
    -define png:exclude-chunks=date,time "${name}_hover.png"
}
tool restore -draw "polyline 18,6 18,18 6,18" -draw "polyline 32,6 32,18 44,18" \
  -draw "polyline 18,44 18,32 6,32" -draw "polyline 32,44 32,32 44,32"
tool fullscreen -draw "polyline 6,18 6,6 18,6" -draw "polyline 32,6 44,6 44,18" \
  -draw "polyline 6,32 6,44 18,44" -draw "polyline 44,32 44,44 32,44"
tool display -draw "roundrectangle 5,8 45,36 4,4" -draw "line 17,44 33,44" -draw "line 25,36 25,44"
tool repair -draw "line 12,38 32,18" -draw "circle 36,14 36,6"
tool archive -draw "rectangle 8,10 42,42" -draw "line 8,20 42,20" -draw "line 20,28 30,28"
tool hungup -draw "circle 25,25 25,5" -draw "polyline 25,13 25,25 34,31"
tool keyboard -draw "roundrectangle 4,12 46,38 3,3" -draw "line 12,20 14,20" -draw "line 22,20 24,20" \
  -draw "line 32,20 34,20" -draw "line 14,30 36,30"
tool assistant -draw "circle 25,17 25,8" -draw "arc 9,26 41,58 180,360"
tool sets -draw "line 8,14 42,14" -draw "line 8,25 42,25" -draw "line 8,36 42,36" \
  -draw "circle 18,14 18,10" -draw "circle 32,25 32,21" -draw "circle 22,36 22,32"
tool exit -draw "polyline 22,8 8,8 8,42 22,42" -draw "line 18,25 44,25" -draw "polyline 36,17 44,25 36,33"

# The bar's fold and unfold button, 36x36: three bars in a ring.
for state in normal:'#E6E6E6' hover:'#01CBFD'; do
  convert -size 72x72 xc:none -stroke "${state#*:}" -strokewidth 5 -fill none -draw "circle 36,36 36,6" \
    -draw "line 24,27 48,27" -draw "line 24,36 48,36" -draw "line 24,45 48,45" -resize 36x36 \
    -define png:exclude-chunks=date,time "set_${state%%:*}.png"
done

# Membership badge, 27x16: a gold tag with "VIP".
convert -size 54x32 xc:none -fill '#E8B64C' -draw "roundrectangle 0,0 53,31 8,8" \
  -fill '#4A3300' -font "$FONT" -pointsize 20 -gravity center -annotate +0+1 'VIP' -resize 27x16 \
  -define png:exclude-chunks=date,time vip.png

# Close cross of the in-game dialogs, 15x15.
convert -size 30x30 xc:none -stroke '#FFFFFF' -strokewidth 3 -draw "line 6,6 24,24" -draw "line 24,6 6,24" \
  -resize 15x15 -define png:exclude-chunks=date,time close1.png

# Game-account assistant: the head picture of an account row (36x36), the
# add row's plus (16x16) and the row backgrounds (drawn at the row's 397x44,
# stretched); its delete button uses the cloud-save rows' bin below.
convert -size 72x72 xc:none -fill '#5A6275' -draw "circle 36,36 36,1" -fill '#E6E6E6' \
  -draw "circle 36,28 36,15" -draw "ellipse 36,62 22,16 180,360" -resize 36x36 \
  -define png:exclude-chunks=date,time kj_header.png
convert -size 32x32 xc:none -stroke '#01CBFD' -strokewidth 4 -draw "line 16,4 16,28" -draw "line 4,16 28,16" \
  -resize 16x16 -define png:exclude-chunks=date,time add.png
convert -size 397x44 xc:none -fill '#444343' -draw "roundrectangle 0,0 396,43 8,8" \
  -define png:exclude-chunks=date,time item_normal.png
convert -size 397x44 xc:none -fill '#2E3F48' -stroke '#01CBFD' -strokewidth 1 -draw "roundrectangle 0,0 396,43 8,8" \
  -define png:exclude-chunks=date,time item_hover.png

# Account figures of the account strip (19x19) and of the floating settings
# panel (28x28), drawn at 56x56: a clock for the free minutes, a gold coin
# for the gold, a blue diamond for the coins; and the strip's recharge
# button, 50x20, an orange pill.
figure() {  # name size draw-commands
  local name=$1 size=$2; shift 2
  convert -size 56x56 xc:none "$@" -resize "${size}x${size}" -define png:exclude-chunks=date,time "$name"
}
CLOCK=(-fill '#2F9BFF' -draw "circle 28,28 28,3" -stroke white -strokewidth 5 -draw "line 28,28 28,13"
       -draw "line 28,28 39,34")
COIN=(-fill '#F2B52A' -draw "circle 28,28 28,3" -fill '#FFE08A' -draw "circle 28,28 28,11"
      -fill '#C8871A' -font "$FONT" -pointsize 22 -gravity center -annotate +0+1 'G')
DIAMOND=(-fill '#36D6FF' -draw "polygon 14,8 42,8 53,22 28,51 3,22" -fill '#A6EEFF'
         -draw "polygon 14,8 42,8 35,22 21,22")
figure time.png 19 "${CLOCK[@]}"
figure zuan.png 19 "${COIN[@]}"
figure icon2.png 28 "${DIAMOND[@]}"
figure icon0.png 28 "${CLOCK[@]}"
figure icon1.png 28 "${COIN[@]}"
convert -size 100x40 xc:none -fill '#FF8E35' -draw "roundrectangle 0,0 99,39 19,19" -resize 50x20 \
  -define png:exclude-chunks=date,time chongzhi.png

# Cloud-save dialog. Group logo, 23x28: a save box in the accent colour.
convert -size 46x56 xc:none -stroke '#01CBFD' -strokewidth 4 -fill none -draw "roundrectangle 4,8 42,50 4,4" \
  -draw "line 4,20 42,20" -draw "line 18,32 28,32" -resize 23x28 -define png:exclude-chunks=date,time archive_tag.png
# In-use badge, 47x19: an accent tag with a white check mark.
convert -size 94x38 xc:none -fill '#01CBFD' -draw "roundrectangle 0,0 93,37 10,10" \
  -stroke white -strokewidth 5 -fill none -draw "polyline 34,19 43,28 60,10" -resize 47x19 \
  -define png:exclude-chunks=date,time archive_tag2.png
# Row buttons, grey and, on hover or press, the accent colour: delete (a
# bin) and edit (a pencil), 20x20; expand and collapse chevrons, 16x16.
row() {  # name size draw-commands
  local name=$1 size=$2; shift 2
  convert -size 40x40 xc:none -stroke '#9297A5' -strokewidth 3 -fill none "$@" -resize ${size}x${size} \
    -define png:exclude-chunks=date,time "${name}.png"
  convert -size 40x40 xc:none -stroke '#01CBFD' -strokewidth 3 -fill none "$@" -resize ${size}x${size} \
    -define png:exclude-chunks=date,time "${name}_hover.png"
}
row delete 20 -draw "line 8,10 32,10" -draw "polyline 16,10 16,6 24,6 24,10" -draw "polyline 11,10 13,34 27,34 29,10" \
  -draw "line 17,16 17,28" -draw "line 23,16 23,28"
row edit 20 -draw "polyline 8,32 10,24 26,8 32,14 16,30 8,32" -draw "line 22,12 28,18"
mv edit.png edit_normal.png
row down 16 -draw "polyline 8,15 20,27 32,15"
row up 16 -draw "polyline 8,25 20,13 32,25"
rm -f down_hover.png up_hover.png
