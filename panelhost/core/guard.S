# The register-level half of guard.cpp: push the arguments, call, and record
# what the callee left behind. See guard.h for the frame layout.
        .intel_syntax noprefix
        .text

        .set F_ESP, 0
        .set F_EBX, 4
        .set F_ESI, 8
        .set F_EDI, 12
        .set F_EBP, 16
        .set F_ESP_AFTER, 20
        .set F_EBX_AFTER, 24
        .set F_ESI_AFTER, 28
        .set F_EDI_AFTER, 32
        .set F_EBP_AFTER, 36
        .set F_EAX, 40
        .set F_DOUBLE, 44
        .set F_RESULT, 48

# int guard_enter(const void* fn, const uint32_t* args, uint32_t count,
#                 GuardFrame* frame)
# cdecl. Records in `frame`, the thread's innermost (guard_frame() once the
# callee has returned). Returns 0 when the callee returned, 1 when the call
# was abandoned through _guard_abort_landing.
        .globl _guard_enter
_guard_enter:
        push ebp
        push ebx
        push esi
        push edi
        mov eax, dword ptr [esp + 32]
        mov dword ptr [eax + F_ESP], esp
        mov dword ptr [eax + F_EBX], ebx
        mov dword ptr [eax + F_ESI], esi
        mov dword ptr [eax + F_EDI], edi
        mov dword ptr [eax + F_EBP], ebp
        mov edx, dword ptr [esp + 20]
        mov esi, dword ptr [esp + 24]
        mov ecx, dword ptr [esp + 28]
1:      test ecx, ecx
        jz 2f
        push dword ptr [esi + ecx * 4 - 4]
        dec ecx
        jmp 1b
2:      mov esi, dword ptr [eax + F_ESI]
        cld
        call edx
        # The frame, from the thread's own pointer: the callee may have
        # left any register and the stack pointer off. guard_frame keeps
        # EBX, ESI, EDI and EBP, and uses no x87 register.
        push eax
        push edx
        call _guard_frame
        mov ecx, eax
        pop edx
        pop eax
        mov dword ptr [ecx + F_ESP_AFTER], esp
        mov dword ptr [ecx + F_EBX_AFTER], ebx
        mov dword ptr [ecx + F_ESI_AFTER], esi
        mov dword ptr [ecx + F_EDI_AFTER], edi
        mov dword ptr [ecx + F_EBP_AFTER], ebp
        mov dword ptr [ecx + F_EAX], eax
        cmp dword ptr [ecx + F_DOUBLE], 0
        je 3f
        fstp qword ptr [ecx + F_RESULT]
3:      cld
        mov esp, dword ptr [ecx + F_ESP]
        pop edi
        pop esi
        pop ebx
        pop ebp
        xor eax, eax
        ret

# void guard_land(GuardFrame* frame): guard_abort's way to the landing.
        .globl _guard_land
_guard_land:
        mov ecx, dword ptr [esp + 4]
# Entered in place of a return, with the frame in ECX: from guard_land, or
# from the exception handler with the faulting context redirected here.
        .globl _guard_abort_landing
_guard_abort_landing:
        cld
        fninit
        mov esp, dword ptr [ecx + F_ESP]
        pop edi
        pop esi
        pop ebx
        pop ebp
        mov eax, 1
        ret
